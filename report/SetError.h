#pragma once

// How well a set predicts directions that were measured, estimated by
// leaving each measured direction out in turn and predicting it from the
// others.

#include <cstddef>
#include <vector>

// The log-spectral distortion's band: kDistortionLowHz up to the lower of
// kDistortionHighHz and kDistortionNyquistShare of the Nyquist frequency.
constexpr double kDistortionLowHz = 200.0;
constexpr double kDistortionHighHz = 18000.0;
constexpr double kDistortionNyquistShare = 0.9;
double distortionBandHighHz(double samplingRate);

// The RMS over the band's bins of the difference in dB between two
// magnitude spectra, given as natural-log magnitudes of bins 0 .. N/2 of one
// transform size N at samplingRate. 0 when no bin lies in the band.
double logSpectralDistortion(const std::vector<float>& logA, const std::vector<float>& logB, double samplingRate);

// The 95th percentile of values by the nearest rank; 0 for none.
double percentile95(std::vector<double> values);

struct MappingError
{
    double meanDistortionDb = 0.0;  // both ears' mean distortion, averaged over the directions
    double meanItdMicroseconds = 0.0;
    double p95ItdMicroseconds = 0.0;  // the 95th percentile (nearest rank)
};

struct SetError
{
    std::size_t directions = 0;  // left out in turn; 0: not measured
    std::size_t measured = 0;    // of the set
    double bandHighHz = 0.0;
    MappingError interpolated, nearest;
    // Per direction left out: where it lies and both predictions' errors.
    std::vector<double> elevation, azimuth;
    std::vector<double> distortionInterpolated, distortionNearest;
    std::vector<double> itdInterpolated, itdNearest;  // microseconds, absolute

    // The summary figures from the per-direction ones.
    void summarise();
};
