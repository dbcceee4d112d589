#pragma once

// The batch's plan, shared by the window's thread and the command line: what
// is converted, in which order, into which files. It is made before anything
// is converted, so that a file whose set would overwrite an input, or the set
// of an earlier file, is refused before a single file is written.
// Paths are byte strings as the system gives them (UTF-8 on Windows); nothing
// in a name is expanded or interpreted.

#include "convert/ConvertSofaFile.h"
#include "messages/PrintMsgI.h"

#include <functional>
#include <string>
#include <vector>

struct ConversionSettings
{
    std::string inFile;     // absolute path of a SOFA file or a directory
    std::string outDir;     // absolute path of an existing output directory
    bool recurse = false;   // directory input: also convert sub-directories
    ConversionRequest request;
    bool keepGoing = false; // a failed file does not end the batch
    int jobs = 1;           // files converted at once, each by a worker process
};

struct BatchStep
{
    enum class Kind
    {
        convert,    // convert inPath into the set outPath
        makeDir,    // create outPath (a mirrored sub-directory)
        notRegular, // inPath is named like a SOFA file but is no regular file: never opened
        refused,    // inPath is not converted; refusal says why
    };
    Kind kind = Kind::convert;
    std::string inPath;
    std::string outPath;  // convert: the set's base path; makeDir: the directory
    std::string refusal;  // refused: its status line
};

// Depth-first: a directory's own "*.sofa" files (any letter case, in byte
// order of their names), then, when recursing, each sub-directory's tree. A
// link back to a directory being walked (a cycle) and the output directory,
// wherever it lies in the tree, are not entered; a directory reached by two
// paths is converted under both. A single input file is converted whatever
// its name. Returns false when stop answered true (asked before every
// directory).
bool planBatch(const ConversionSettings& settings, std::vector<BatchStep>& steps,
               const std::function<bool()>& stop = {});

int countConversions(const std::vector<BatchStep>& steps);

// The set's base path of a file: outDir plus the file's name less its
// extension (the name whole when that would leave nothing).
std::string outputBasePath(const std::string& inPath, const std::string& outDir);

// Carries out a step other than convert; returns false after it has sent its
// reason to sink.
bool runNonConversionStep(const BatchStep& step, PrintMsgI& sink);

// The path a failed step is named by: the directory of a makeDir, else the input.
const std::string& stepPath(const BatchStep& step);
