# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# so std::thread works). Programs built here run under Wine: configure probes
# (try_run) and CTest use it as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLON_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUILLON_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLON_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The cross-built dependencies (QUILLON_WINDOWS_DEPS, set by scripts/windows.sh)
# come first, then mingw's own tree (zlib from libz-mingw-w64-dev).
set(CMAKE_FIND_ROOT_PATH ${QUILLON_WINDOWS_DEPS} /usr/${QUILLON_MINGW_TRIPLE})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLON_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Quiet Wine: its own diagnostics would mix with the programs' output. The
# Wine prefix in use at configure time stays the one of this build tree.
if(DEFINED ENV{WINEPREFIX})
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=$ENV{WINEPREFIX} wine)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all wine)
endif()
