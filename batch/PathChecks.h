#pragma once

// The checks a batch's paths pass before it starts, for the window and the
// command line alike. Each returns "" when the path will do, else the one
// status line that says why not.

#include <string>

// what is "input" or "output dir". Absolute as the framework takes it (on
// POSIX systems "~" starts one too).
std::string notAbsoluteProblem(const std::string& what, const std::string& path);
std::string missingInputProblem(const std::string& input);
// Creates the output directory, with its parents, when it is missing.
std::string outputDirProblem(const std::string& outputDir);
