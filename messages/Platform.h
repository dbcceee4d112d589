#pragma once

// The few calls that differ between POSIX systems and Windows, behind one
// interface so that the rest of the code stays portable.

#include <cstdio>
#include <ctime>

// The broken-down local time of t; false when the system cannot give it.
bool localTimeOf(std::time_t t, std::tm& local);

// Flushes file's buffer and asks the system to put its data on the disk.
void flushToDisk(std::FILE* file);
