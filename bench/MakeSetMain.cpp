// quillon-bench-set [--uncompressed | --library-chunks] [--silent] [--spectra] OUTPUT M N RATE LOWEST_ELEVATION
//                   HIGHEST_ELEVATION
// Writes one generated SOFA set (see tools/sofawrite/GeneratedSet.h), stored
// as SOFA writers store theirs (chunked, shuffled, deflate level 1), with the
// library's default storage (uncompressed), or compressed in the chunks that
// the library chooses; --silent makes every response zeros; --spectra writes
// a SimpleFreeFieldHRTF set of N bins from 0 Hz (responses of 2 (N - 1) samples).

#include "GeneratedSet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char* argv[])
{
    sofawrite::GeneratedSet set;
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first)
    {
        if (std::strcmp(argv[first], "--uncompressed") == 0)
            set.compressed = false;
        else if (std::strcmp(argv[first], "--library-chunks") == 0)
            set.libraryChunks = true;
        else if (std::strcmp(argv[first], "--silent") == 0)
            set.silent = true;
        else if (std::strcmp(argv[first], "--spectra") == 0)
            set.spectra = true;
        else
            break;
    }
    char** args = argv + first - 1;
    if (argc - first != 6)
    {
        std::fprintf(stderr, "usage: quillon-bench-set [--uncompressed | --library-chunks] [--silent] [--spectra] OUTPUT "
                             "M N RATE LOWEST_ELEVATION HIGHEST_ELEVATION\n");
        return 2;
    }
    set.M = std::atoi(args[2]);
    set.N = std::atoi(args[3]);
    set.samplingRate = std::atof(args[4]);
    set.lowestElevation = std::atof(args[5]);
    set.highestElevation = std::atof(args[6]);
    if (set.M < 1 || set.N < (set.spectra ? 2 : 1) || !(set.samplingRate > 0.0))
    {
        std::fprintf(stderr, "quillon-bench-set: M, N and RATE must be positive (N at least 2 for spectra)\n");
        return 2;
    }
    try
    {
        sofawrite::writeGeneratedSet(args[1], set);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "quillon-bench-set: %s\n", e.what());
        return 1;
    }
    return 0;
}
