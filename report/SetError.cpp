/*
 * Scores how well left-out directions are predicted. It measures log-spectral distortion in dB
 * over a band, takes a nearest-rank 95th percentile, and folds the per-direction vectors into
 * summary figures. SetError::summarise needs its per-direction vectors filled before it runs.
 */
#include "report/SetError.h"

#include <algorithm>
#include <cmath>

double distortionBandHighHz(double samplingRate)
{
    // At 44100 Hz, 0.9 of the 22050 Hz Nyquist is 19845, so 18000 is used; at 32000 Hz the limit
    // is 14400.
    return std::min(kDistortionHighHz, kDistortionNyquistShare * samplingRate / 2.0);
}

double logSpectralDistortion(const std::vector<float>& logA, const std::vector<float>& logB, double samplingRate)
{
    const std::size_t bins = std::min(logA.size(), logB.size());
    if (bins < 2 || !(samplingRate > 0.0))
        return 0.0;
    // The bins span 0 to Nyquist, so 513 bins at 48000 Hz are 46.875 Hz apart.
    const double binHz = samplingRate / (2.0 * static_cast<double>(bins - 1));
    const double high = distortionBandHighHz(samplingRate);
    // Turns a natural-log magnitude difference into dB (about 8.686 per neper).
    const double dbPerNeper = 20.0 / std::log(10.0);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double f = static_cast<double>(k) * binHz;
        if (f < kDistortionLowHz || f > high)
            continue;
        const double db = dbPerNeper * (static_cast<double>(logA[k]) - static_cast<double>(logB[k]));
        sum += db * db;
        ++count;
    }
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

namespace
{
double mean(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

MappingError summary(const std::vector<double>& distortion, const std::vector<double>& itd)
{
    return { mean(distortion), mean(itd), percentile95(itd) };
}
} // namespace

double percentile95(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    // For 10 values, ceil(9.5) gives rank 10, which is the largest value.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(v.size())));
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(rank, 1) - 1);
    // Only partially reorders v, which is a by-value copy.
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

void SetError::summarise()
{
    // The count comes from the interpolated distortions alone.
    directions = distortionInterpolated.size();
    interpolated = summary(distortionInterpolated, itdInterpolated);
    nearest = summary(distortionNearest, itdNearest);
}
