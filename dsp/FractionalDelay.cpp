#include "dsp/FractionalDelay.h"

#include "dsp/pi.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The filter's taps for a delay of fraction (0 < fraction < 1) samples: tap
// j stands for the input sample j - (taps/2 - 1) from the whole part of the
// delay. They sum to 1 (the level at 0 Hz kept).
std::vector<double> fractionTaps(double fraction)
{
    constexpr std::size_t taps = kFractionalDelayTaps;
    constexpr double half = static_cast<double>(taps / 2);
    std::vector<double> h(taps);
    double sum = 0.0;
    for (std::size_t j = 0; j < taps; ++j)
    {
        // Distance of the tap from the delayed instant, in samples.
        const double t = static_cast<double>(j) - (half - 1.0) - fraction;
        const double sinc = std::sin(kPi * t) / (kPi * t);
        const double x = (t + half) / (2.0 * half);  // 0 .. 1 across the window
        const double window = 0.42 - 0.5 * std::cos(2.0 * kPi * x) + 0.08 * std::cos(4.0 * kPi * x);
        h[j] = sinc * window;
        sum += h[j];
    }
    for (double& v : h)
        v /= sum;
    return h;
}
} // namespace

void delayResponse(const float* in, std::size_t inLength, double delay, float* out, std::size_t outLength)
{
    std::fill(out, out + outLength, 0.0f);
    const double whole = std::floor(delay);
    const double fraction = delay - whole;
    const auto shift = static_cast<std::size_t>(whole);
    if (fraction == 0.0)
    {
        for (std::size_t n = 0; n < inLength && n + shift < outLength; ++n)
            out[n + shift] = in[n];
        return;
    }
    // out[n + shift] = sum over j of h[j] * in[n - j + taps/2 - 1]: the
    // input read around n, from the filter's lead before the first sample.
    const std::vector<double> h = fractionTaps(fraction);
    const auto lead = static_cast<std::ptrdiff_t>(kFractionalDelayTaps / 2 - 1);
    const auto first = static_cast<std::ptrdiff_t>(shift) > lead ? shift - static_cast<std::size_t>(lead) : 0;
    for (std::size_t o = first; o < outLength; ++o)
    {
        const auto n = static_cast<std::ptrdiff_t>(o) - static_cast<std::ptrdiff_t>(shift);
        double sum = 0.0;
        for (std::size_t j = 0; j < kFractionalDelayTaps; ++j)
        {
            const std::ptrdiff_t i = n - static_cast<std::ptrdiff_t>(j) + lead;
            if (i >= 0 && i < static_cast<std::ptrdiff_t>(inLength))
                sum += h[j] * in[i];
        }
        out[o] = static_cast<float>(sum);
    }
}
