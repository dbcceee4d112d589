#include "dsp/FractionalDelay.h"

#include "dsp/pi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// A whole delay is an exact shift; a fractional one delays a tone well inside
// the band by that many samples, within a small fraction of its level.
TEST(FractionalDelay, WholeDelaysShiftAndFractionsDelayATone)
{
    std::vector<float> impulse(16, 0.0f);
    impulse[2] = 0.5f;
    std::vector<float> out(16, 1.0f);
    delayResponse(impulse.data(), impulse.size(), 3.0, out.data(), out.size());
    for (std::size_t n = 0; n < out.size(); ++n)
        EXPECT_EQ(out[n], n == 5 ? 0.5f : 0.0f) << n;

    const std::size_t length = 256;
    const double cycles = 0.05;  // per sample: a tenth of the Nyquist frequency
    std::vector<float> tone(length);
    for (std::size_t n = 0; n < length; ++n)
        tone[n] = static_cast<float>(std::sin(2.0 * kPi * cycles * static_cast<double>(n)));
    for (double delay : { 0.25, 0.5, 3.7 })
    {
        std::vector<float> delayed(length);
        delayResponse(tone.data(), length, delay, delayed.data(), length);
        for (std::size_t n = 40; n + 40 < length; ++n)  // away from the ends the filter sees
            EXPECT_NEAR(delayed[n], std::sin(2.0 * kPi * cycles * (static_cast<double>(n) - delay)), 2e-3)
                << delay << " " << n;
    }
}
