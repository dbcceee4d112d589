#pragma once

// Windows build only, until the set writer (hrtf/HrtfFiles.cpp) reaches the
// system through a platform unit: mingw has no fchmod, and Windows has no
// POSIX permission bits to copy onto the new file, so it does nothing.
// Force-included into the hrtf library by the top CMakeLists.txt.

#include <sys/types.h>

inline int fchmod(int, mode_t)
{
    return 0;
}
