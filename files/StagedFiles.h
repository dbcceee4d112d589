#pragma once

// Files replaced as a group. Each is written whole under a temporary name in
// its final folder; commit() then puts them in place in the order they were
// staged, under an exclusive lock on the folder, so that the commits of two
// writers never interleave. A process killed at any moment leaves every file
// either as it was or complete in its new form.
//
// Temporaries are named ".NAME.quillon-XXXXXX.tmp" beside NAME (or
// ".quillon-XXXXXX.tmp" when that name would be too long) and stay locked by
// their writer until they are in place. The first staging into a folder in a
// process removes the temporaries there whose writer has died; those of a
// live writer are never touched.
//
// On Windows the same interface holds: a temporary kept open without delete
// sharing cannot be removed while its writer lives.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class StagedFiles
{
public:
    // owner is the path of the set the files belong to (its data file), for
    // removeTemporaryFiles.
    explicit StagedFiles(std::string owner);
    // Removes every temporary that was not put in place.
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    enum class Step
    {
        create,   // the temporary could not be made
        write,    // its contents could not be written
        replace,  // the final path could not be replaced
    };
    struct Failure
    {
        Step step = Step::create;
        std::string path;   // the final path concerned
        std::string cause;  // the system's reason
    };

    // Opens a temporary for finalPath. With removeOldFirst, commit removes
    // the file at finalPath before it moves any file of the group. nullptr on
    // failure (failure() says why); an existing directory or a file that may
    // not be written to at finalPath fails here.
    std::FILE* stage(const std::string& finalPath, bool removeOldFirst = false);
    // A file that no longer belongs with the group: commit removes it once
    // the staged files are in place (a missing one is no failure).
    void removeAtCommit(const std::string& path);
    // Closes a stream stage returned; false when its contents could not be written.
    bool close(std::FILE* stream);
    // Removes the old files marked removeOldFirst (a failure there changes
    // nothing), then moves the temporaries into place in staging order, then
    // removes the files given to removeAtCommit; it stops at the first failure.
    bool commit();

    const Failure& failure() const { return lastFailure; }

private:
    struct Entry;
    bool fail(Step step, const std::string& path, int error);

    std::string owner;
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::string> removals;
    Failure lastFailure;
};

// Removes what an interrupted write of the set at dataPath left: this
// process's temporaries of that set (for a process that must end while a
// write may be under way) and every temporary in its folder whose writer has died.
void removeTemporaryFiles(const std::string& dataPath);
