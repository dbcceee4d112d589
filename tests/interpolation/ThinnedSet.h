#pragma once

// How well a set made from fewer measurements predicts the ones left out:
// a dense measured set is thinned to about a given spacing, the thinned set
// converted (minimum phase, onto a 5-degree grid) by each mapping, and its
// targets compared with the dense set's own where the dense set has a
// measurement within kMatchDegrees.

#include "convert/Mapping.h"

#include <cstddef>
#include <string>
#include <vector>

namespace thinned
{

constexpr double kMatchDegrees = 0.5;
constexpr int kGridDegrees = 5;
// A target's ITD error beyond this counts, unless the dense set's own ITD
// jumps by more than kDenseJumpMicroseconds to a neighbouring azimuth there
// (an estimator artefact).
constexpr double kLargeItdErrorMicroseconds = 100.0;
constexpr double kDenseJumpMicroseconds = 250.0;

struct Figures
{
    std::size_t thinnedDirections = 0;
    std::size_t targets = 0;  // compared
    double meanDistortionDb = 0.0;
    double meanItdMicroseconds = 0.0;
    double p95ItdMicroseconds = 0.0;
    double largestItdMicroseconds = 0.0;  // over the targets not excused
    std::size_t largeItdErrors = 0;       // beyond kLargeItdErrorMicroseconds, not excused
    std::size_t excused = 0;              // beyond it where the dense ITD jumps
};

struct Comparison
{
    Figures all;      // every compared target
    Figures leftOut;  // those whose dense measurement the thinned set lacks
};

// dense thinned to about spacing degrees into work (a SOFA file), converted
// with mapping, and compared. Throws std::runtime_error when a step fails.
Comparison measure(const std::string& densePath, double spacing, Mapping mapping, const std::string& work);

// The mean log-spectral distortion at the compared targets when the thinned
// set's interpolated magnitudes are blended linearly instead of in log
// magnitude (what the conversion does), for the record of that choice.
struct DomainFigures
{
    double logDb = 0.0;
    double linearDb = 0.0;
};
// (over the targets left out)
DomainFigures compareMagnitudeDomains(const std::string& densePath, double spacing, const std::string& work);

} // namespace thinned
