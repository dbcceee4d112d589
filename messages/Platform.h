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

#if defined(_WIN32)
// A UTF-8 path as Windows' wide calls take it, and back; empty when the text
// is not valid.
std::wstring widePath(const std::string& path);
std::string utf8Path(const std::wstring& path);
#endif
