#pragma once

// The few calls that differ between POSIX systems and Windows, behind one
// interface so that the rest of the code stays portable. Paths are UTF-8.

#include <cstdio>
#include <ctime>
#include <string>

// The broken-down local time of t; false when the system cannot give it.
bool localTimeOf(std::time_t t, std::tm& local);

// Flushes file's buffer and asks the system to put its data on the disk.
void flushToDisk(std::FILE* file);

// Renames from to to, replacing a file already there in one step (the C
// library's rename does not replace on Windows). False with errno set when
// it fails.
bool replaceFile(const std::string& from, const std::string& to);
