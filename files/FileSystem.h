#pragma once

// The system calls behind StagedFiles, one implementation per platform
// (FileSystem_posix.cpp, FileSystem_win32.cpp). Paths are UTF-8; errors are
// errno values. Internal to the files library.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace files
{
// The characters that end a folder's part of a path.
extern const char kPathSeparators[];

// A temporary held open by its writer: while it is held, no other process
// can remove it, and a cleaner that can remove it knows its writer has died.
struct Held;
using HeldFile = std::shared_ptr<Held>;

// 0 when finalPath may be made or replaced by a file; otherwise why not
// (EISDIR, EACCES for a file that may not be written to, ENAMETOOLONG).
int checkReplaceable(const std::string& finalPath);
// Creates path, which must not exist, holds it and opens stream on it to
// write; the file will get the permissions a plain fopen of finalPath would
// have given. nullptr with errno set; EAGAIN when a cleaner took the new
// file at once (try another name).
HeldFile createHeld(const std::string& path, const std::string& finalPath, std::FILE*& stream);
// Whether path still names the held file and it is not being removed.
bool stillNamed(const Held& held, const std::string& path);
// Removes a held file of this process (its stream may still be open).
void removeHeld(Held& held, const std::string& path);
// Readies a held file whose stream is closed for moveIntoPlace.
void releaseForMove(Held& held);
// Renames from to to, replacing a file there in one step; errno on failure.
bool moveIntoPlace(const std::string& from, const std::string& to);
// Removes path; errno on failure (ENOENT when there is none).
bool removeFile(const std::string& path);
// Removes those of the temporaries at paths, all in folder, that no live
// writer holds.
void removeDead(const std::string& folder, const std::vector<std::string>& paths);
// The names in folder (none when it cannot be read).
std::vector<std::string> namesIn(const std::string& folder);

// An exclusive lock on a folder, between processes and threads, for the
// life of the object. Without it (the folder cannot be locked) the work goes
// on unlocked.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};
} // namespace files
