// The thinned-set comparison as a table: quillon-thinned-check DENSE.sofa WORK_DIR
#include "ThinnedSet.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

int main(int argc, char** argv)
{
    // Exit code 2 marks wrong usage, kept apart from 1, which marks a step that threw.
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: quillon-thinned-check DENSE.sofa WORK_DIR\n");
        return 2;
    }
    try
    {
        // measure and compareMagnitudeDomains write thinned.sofa and the dense and thinned
        // conversions into this folder, so it must exist first; each call overwrites the files of
        // the call before.
        std::filesystem::create_directories(argv[2]);
        std::printf("%s thinned, converted with minphase onto a %d-degree grid, compared at the targets\n"
                    "where the dense set has a measurement within %g degrees (ITD errors beyond %g us are\n"
                    "excused where the dense ITD jumps by more than %g us to a neighbouring azimuth)\n\n",
                    argv[1], thinned::kGridDegrees, thinned::kMatchDegrees, thinned::kLargeItdErrorMicroseconds,
                    thinned::kDenseJumpMicroseconds);
        std::printf("%-8s %-12s %-9s %10s %8s %9s %9s %9s %9s %9s\n", "thinned", "mapping", "targets", "directions",
                    "compared", "LSD dB", "ITD us", "ITD p95", "ITD max", ">100 us");
        // For each spacing, measure runs once per mapping, and every call reads, thins and
        // converts the dense set again.
        for (double spacing : { 10.0, 30.0 })
        {
            for (Mapping mapping : kAllMappings)
            {
                const thinned::Comparison c = thinned::measure(argv[1], spacing, mapping, argv[2]);
                // Two rows per mapping: every compared target, then only those whose dense
                // measurement was dropped by thinning. The last column prints
                // largeItdErrors+excused.
                for (const auto& [which, f] : { std::pair { "all", c.all }, std::pair { "left out", c.leftOut } })
                    std::printf("%-8g %-12s %-9s %10zu %8zu %9.2f %9.1f %9.1f %9.1f %5zu+%zu\n", spacing,
                                mappingName(mapping), which, f.thinnedDirections, f.targets, f.meanDistortionDb,
                                f.meanItdMicroseconds, f.p95ItdMicroseconds, f.largestItdMicroseconds,
                                f.largeItdErrors, f.excused);
            }
            // This runs once per spacing because compareMagnitudeDomains always converts with the
            // interpolating mapping, whatever the mapping loop chose.
            const thinned::DomainFigures d = thinned::compareMagnitudeDomains(argv[1], spacing, argv[2]);
            std::printf("%-8g left-out targets' magnitudes blended in log: %.2f dB, linear: %.2f dB\n\n", spacing,
                        d.logDb, d.linearDb);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "quillon-thinned-check: %s\n", e.what());
        return 1;
    }
    return 0;
}
