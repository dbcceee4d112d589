// Writes one of two sets over PATH, for the tests that kill a writer:
//   set_writer PATH old|new [STOP_BEFORE]
// The old set is small at 44100 Hz, the new one 24 MiB at 48000 Hz. With
// STOP_BEFORE = k the writer stops itself (SIGSTOP) just before its k-th
// change to a file that is not a temporary (a removal, or a rename onto it),
// so that the test can kill it exactly there.

#include "hrtf/HrtfSet.h"

#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace
{
int stopBefore = 0;
int changes = 0;

void beforeChange(const char* target)
{
    if (std::strstr(target, ".quillon-") == nullptr && ++changes == stopBefore)
        ::raise(SIGSTOP);
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

// The writer's changes to the folder pass through these.
extern "C" int rename(const char* from, const char* to) noexcept
{
    beforeChange(to);
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int unlink(const char* path) noexcept
{
    beforeChange(path);
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
        return 2;
    const bool newSet = std::strcmp(argv[2], "new") == 0;
    if (argc == 4)
        stopBefore = std::atoi(argv[3]);
    HrtfSetInfo info(1);
    info.flags = ITD_extracted;
    info.sampRate = newSet ? 48000 : 44100;
    info.numBCoeff = newSet ? 8192 : 64;
    info.elevs = { 0 };
    info.numAz = { newSet ? 360 : 8 };
    HrtfSet set(info);
    for (std::size_t i = 0; i < set.data.size(); ++i)
        set.data[i] = static_cast<float>(i % 251) * (newSet ? 0.5f : -0.25f);
    return set.write(argv[1]) ? 0 : 1;
}
