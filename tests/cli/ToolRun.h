#pragma once

// Runs the real quillon-convert executable (QUILLON_CONVERT_EXE) with its
// standard output and error sent to files in a test's folder.

#include "fixtures/TempDir.h"

#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
using Process = HANDLE;
#else
#include <sys/types.h>
using Process = pid_t;
#endif

struct ToolRun
{
    int status = -1; // the exit status; 1000 + the signal that ended it
    std::string out;
    std::string err;
};

// Where the tool keeps its settings and default output: below dir by the
// test's environment on POSIX systems; the user's own AppData\Roaming on
// Windows, where the shell names it.
std::string configHome(const fixture::TempDir& dir);

// Starts the tool with stdout and stderr sent to files in dir; on POSIX
// systems HOME points into dir. extraEnv is one more NAME=VALUE.
Process start(const fixture::TempDir& dir, const std::vector<std::string>& args, const std::string& extraEnv = "");
ToolRun finish(const fixture::TempDir& dir, Process process);
ToolRun runTool(const fixture::TempDir& dir, const std::vector<std::string>& args, const std::string& extraEnv = "");

// Every file and its contents below root ("<dir>" for a folder), relative
// paths as keys.
std::map<std::string, std::string> treeOf(const std::string& root);
