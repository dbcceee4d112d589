/*
 * Tests the minimum-phase and phase-analysis routines against properties that hold without a
 * reference output. A minimum-phase result must keep the magnitude of the zero-padded response and
 * move its energy to the start. A delay must appear as a straight line in the excess phase, and
 * the ITD estimate must recover a known whole-sample shift. Helpers build a ringing response with
 * a pre-echo, shift it by whole samples and read magnitudes from the packed real FFT. Degenerate
 * input (empty, one sample, reversed or out-of-range bands, zero, negative or NaN rates) must
 * still give defined, finite results.
 */
#include "dsp/minphase.h"

#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

// Gives bins 0 .. N/2 of the packed forward transform. Slot 0 holds the real DC value and slot 1
// the real Nyquist value; each later pair (2k, 2k+1) holds the real and imaginary parts of bin k,
// so a 256-point input gives 129 magnitudes. Every caller passes a power-of-two size.
std::vector<float> magnitudes(std::vector<float> x)
{
    auto plan = fft_create(static_cast<std::int32_t>(x.size()));
    fft_forward(*plan, x.data());
    std::vector<float> m(x.size() / 2 + 1);
    m[0] = std::fabs(x[0]);
    m[x.size() / 2] = std::fabs(x[1]);
    for (std::size_t k = 1; k < x.size() / 2; ++k)
        m[k] = std::hypot(x[2 * k], x[2 * k + 1]);
    return m;
}

// A decaying, ringing response that is not minimum phase (it starts late and
// has a pre-echo).
std::vector<float> testResponse(std::size_t length, std::size_t start)
{
    std::vector<float> x(length, 0.0f);
    for (std::size_t i = start; i < length; ++i)
    {
        // From the onset, each sample is a cosine at 0.7 rad per sample under an envelope that
        // falls by e every 12 samples, and a 0.6 echo is added 20 samples after the onset.
        const double t = static_cast<double>(i - start);
        x[i] = static_cast<float>(std::exp(-t / 12.0) * std::cos(0.7 * t) + (i == start + 20 ? 0.6 : 0.0));
    }
    // The pre-echo sits one sample before the onset. With start 0 it is taken off sample 0
    // instead, which then holds 1 - 0.3 = 0.7.
    x[start > 0 ? start - 1 : 0] -= 0.3f;
    return x;
}

// Shifts right by whole samples at a fixed length: the first samples become zero and the tail is
// dropped, so a shift of 3 on 256 samples loses input samples 253 to 255.
std::vector<float> delayed(const std::vector<float>& x, std::size_t samples)
{
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t i = samples; i < x.size(); ++i)
        y[i] = x[i - samples];
    return y;
}

bool allFinite(const std::vector<float>& v)
{
    for (float value : v)
        if (!std::isfinite(value))
            return false;
    return true;
}

}  // namespace

TEST(MinimumPhase, KeepsTheMagnitudeOfTheZeroPaddedResponse)
{
    // Length 200 pads to 256, the next power of two; the onset is at 30 and the pre-echo at 29.
    const std::vector<float> ir = testResponse(200, 30);
    const std::vector<float> minimum = minimumPhase(ir);
    ASSERT_EQ(minimum.size(), 256u);

    std::vector<float> padded = ir;
    padded.resize(256, 0.0f);
    // The expected magnitudes come from the same padding and are compared bin by bin over 129
    // bins. The tolerance grows with level: 2e-4 at silence, 2e-3 at a magnitude of 9.
    const std::vector<float> expected = magnitudes(padded);
    const std::vector<float> actual = magnitudes(minimum);
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], 2e-4 * (1.0 + expected[k])) << "bin " << k;

    // The energy moves to the start: the first 30 samples were silent before.
    double early = 0.0;
    // In the input, samples 0 to 29 hold only the pre-echo (-0.3, energy 0.09), so more than 1.0
    // here shows that the energy moved forward.
    for (std::size_t i = 0; i < 30; ++i)
        early += minimum[i] * minimum[i];
    EXPECT_GT(early, 1.0);
}

TEST(MinimumPhase, ImpulseMovesToSampleZero)
{
    // A delayed unit impulse has a flat magnitude of 1, so its minimum-phase form is the unit
    // impulse at sample 0 whatever the position.
    for (std::size_t position : { 0u, 5u })
    {
        std::vector<float> impulse(64, 0.0f);
        impulse[position] = 1.0f;
        const std::vector<float> result = minimumPhase(impulse);
        ASSERT_EQ(result.size(), 64u);
        EXPECT_NEAR(result[0], 1.0f, 1e-5) << "impulse at " << position;
        for (std::size_t i = 1; i < result.size(); ++i)
            EXPECT_NEAR(result[i], 0.0f, 1e-5) << "impulse at " << position << ", sample " << i;
    }
}

TEST(MinimumPhase, ShortResponsesAreTransformedAtFourPointsAndCut)
{
    // Lengths below 3 are outside the transform's range; they are padded to
    // 4 points and cut to nextPowerOfTwo(length).
    // Two-sample responses only approximate their minimum phase at 4 points
    // (the cepstrum aliases), hence the wider tolerance there.
    const struct
    {
        std::vector<float> ir;
        std::vector<float> expected;
        float tolerance;
    } cases[] = {
        { {}, { 1e-12f }, 1e-5f },
        { { 0.5f }, { 0.5f }, 1e-5f },
        { { -0.5f }, { 0.5f }, 1e-5f },
        { { 1.0f, 0.5f }, { 1.0f, 0.5f }, 0.05f },
        { { 0.5f, 1.0f }, { 1.0f, 0.5f }, 0.05f },  // maximum phase becomes minimum phase
        { { 0.0f, 0.0f, 2.0f }, { 2.0f, 0.0f, 0.0f, 0.0f }, 1e-5f },
    };
    // A single sample loses its sign because only magnitudes are kept (-0.5 gives 0.5). The empty
    // response gives one sample within 1e-5 of zero, and length 3 gives 4 samples with the whole
    // value 2 at the start.
    for (const auto& c : cases)
    {
        const std::vector<float> result = minimumPhase(c.ir);
        ASSERT_EQ(result.size(), c.expected.size()) << "length " << c.ir.size();
        for (std::size_t i = 0; i < result.size(); ++i)
            EXPECT_NEAR(result[i], c.expected[i], c.tolerance) << "length " << c.ir.size() << ", sample " << i;
    }
}

TEST(ExcessPhase, ZeroForMinimumPhaseAndALineForADelay)
{
    // 128 samples give 64 excess-phase values, one per bin below Nyquist, and a minimum-phase
    // input leaves only rounding in them.
    const std::vector<float> minimum = minimumPhase(testResponse(128, 0));
    const std::vector<float> flat = excessPhase(minimum);
    ASSERT_EQ(flat.size(), 64u);
    for (std::size_t k = 0; k < flat.size(); ++k)
        EXPECT_NEAR(flat[k], 0.0f, 1e-3) << "bin " << k;

    // A minimum-phase filter delayed by d samples: -2 pi k d / N.
    const std::vector<float> line = excessPhase(delayed(minimum, 4));
    for (std::size_t k = 0; k < 20; ++k)
        EXPECT_NEAR(line[k], -2.0 * 3.141592653589793 * static_cast<double>(k) * 4.0 / 128.0, 2e-2)
            << "bin " << k;

    // Lengths up to 3 are transformed at 4 points, so each gives 2 values.
    for (std::size_t length : { 0u, 1u, 2u, 3u })
    {
        const std::vector<float> e = excessPhase(std::vector<float>(length, 1.0f));
        EXPECT_EQ(e.size(), 2u) << "length " << length;
        EXPECT_TRUE(allFinite(e));
    }
}

TEST(SpectrumPhase, BinZeroIsZeroOthersAreAtan2)
{
    // Slots 0 and 1 hold DC (-5) and Nyquist (7). Bin 0 reads 0 even though its value is negative,
    // and Nyquist gets no entry. Bins 1 to 3 are atan2(imag, real): atan2(1, 0) = pi/2, atan2(0,
    // -1) = pi, atan2(-1, 1) = -pi/4.
    const std::vector<float> packed = { -5.0f, 7.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f, -1.0f };
    const std::vector<float> phase = spectrumPhase(packed);
    ASSERT_EQ(phase.size(), 4u);
    EXPECT_EQ(phase[0], 0.0f);
    EXPECT_FLOAT_EQ(phase[1], 3.141592653589793f / 2.0f);
    EXPECT_FLOAT_EQ(phase[2], 3.141592653589793f);
    EXPECT_FLOAT_EQ(phase[3], -3.141592653589793f / 4.0f);
}

TEST(UnwrapPhase, CorrectsEachStepOnce)
{
    const struct
    {
        std::vector<float> in, expected;
    } cases[] = {
        { { 3.0f, -3.0f }, { 3.0f, 3.2831853f } },
        { { 0.0f, 4.0f }, { 0.0f, -2.2831853f } },
        { { 0.0f, 10.0f }, { 0.0f, 3.7168147f } },  // beyond 3 pi: only partly corrected
        { { 1.0f, 2.0f, 3.0f }, { 1.0f, 2.0f, 3.0f } },
        { { 3.0f, -3.0f, 3.0f, -3.0f }, { 3.0f, 3.2831853f, 3.0f, 3.2831853f } },
        { { 0.5f }, { 0.5f } },
        { {}, {} },
    };
    // A jump of more than pi moves by one 2 pi toward the previous value, so 3 then -3 becomes 3
    // then 3.2831853. A jump of 10 is corrected only once, to 3.7168147, though that is still more
    // than pi from 0.
    for (const auto& c : cases)
    {
        std::vector<float> v = c.in;
        unwrapPhase(v);
        ASSERT_EQ(v.size(), c.expected.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], c.expected[i], 1e-6) << "case starting " << c.in[0] << ", index " << i;
    }
}

TEST(FitLine, LeastSquaresAndDegenerateInput)
{
    // The outputs start at -1, so each check below shows that the call wrote both of them.
    float slope = -1.0f, intercept = -1.0f;
    // The points (1,3), (2,5), (3,7) lie exactly on y = 2x + 1.
    fitLine({ 1.0f, 2.0f, 3.0f }, { 3.0f, 5.0f, 7.0f }, slope, intercept);
    EXPECT_FLOAT_EQ(slope, 2.0f);
    EXPECT_FLOAT_EQ(intercept, 1.0f);

    // One point, or points stacked on one x, have no slope: 0, never inf/NaN.
    fitLine({ 4.0f }, { 9.0f }, slope, intercept);
    EXPECT_EQ(slope, 0.0f);
    EXPECT_EQ(intercept, 9.0f);
    // With no spread in x the slope is 0 and the intercept is the mean of y, (1 + 3) / 2 = 2.
    fitLine({ 2.0f, 2.0f }, { 1.0f, 3.0f }, slope, intercept);
    EXPECT_EQ(slope, 0.0f);
    EXPECT_EQ(intercept, 2.0f);
    fitLine({}, {}, slope, intercept);
    EXPECT_EQ(slope, 0.0f);
    EXPECT_EQ(intercept, 0.0f);
}

TEST(EstimateItd, WholeSampleDelays)
{
    const std::vector<float> a = testResponse(256, 40);
    const std::vector<float> b = delayed(a, 3);
    // The estimate is positive when the second response lags the first, negative when it leads,
    // and exactly 0 for identical inputs, over a band of 500 to 2000 Hz.
    EXPECT_NEAR(estimateItd(a, b, 44100.0f, 500.0f, 2000.0f), 3.0f, 0.05f);
    EXPECT_NEAR(estimateItd(b, a, 44100.0f, 500.0f, 2000.0f), -3.0f, 0.05f);
    EXPECT_EQ(estimateItd(a, a, 44100.0f, 500.0f, 2000.0f), 0.0f);

    const std::vector<float> longA = testResponse(512, 60);
    EXPECT_NEAR(estimateItd(longA, delayed(longA, 7), 48000.0f, 500.0f, 2000.0f), 7.0f, 0.05f);
}

TEST(EstimateItd, BandOutsideTheSpectrumGivesAFiniteResult)
{
    const std::vector<float> a = testResponse(256, 40);
    const std::vector<float> b = delayed(a, 3);
    const struct
    {
        std::size_t length;
        float fs, fLow, fHigh;
    } cases[] = {
        { 256, 4000.0f, 500.0f, 2000.0f },   // kHigh reaches N/2: clipped
        { 256, 1000.0f, 500.0f, 2000.0f },   // whole band above Nyquist
        { 8, 44100.0f, 500.0f, 2000.0f },    // a single bin
        { 2, 44100.0f, 500.0f, 2000.0f },
        { 0, 44100.0f, 500.0f, 2000.0f },
        { 256, 0.0f, 500.0f, 2000.0f },
        { 256, -44100.0f, 500.0f, 2000.0f },
        { 256, 44100.0f, 2000.0f, 500.0f },  // empty band
        { 256, std::nanf(""), 500.0f, 2000.0f },
    };
    for (const auto& c : cases)
    {
        // Each case takes the first length samples of the 256-sample pair, so length 0 gives empty
        // inputs.
        std::vector<float> shortA(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(c.length));
        std::vector<float> shortB(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(c.length));
        const float itd = estimateItd(shortA, shortB, c.fs, c.fLow, c.fHigh);
        EXPECT_TRUE(std::isfinite(itd)) << "length " << c.length << ", fs " << c.fs;
    }
    // At 4000 Hz, Nyquist is 2000 Hz: the top bin is clipped to N/2, yet enough bins remain to fit
    // a slope of about 3. At 1000 Hz no bin is left in the band, and a reversed band is empty;
    // both give exactly 0.
    EXPECT_NEAR(estimateItd(a, b, 4000.0f, 500.0f, 2000.0f), 3.0f, 0.2f) << "clipped band still fits the slope";
    EXPECT_EQ(estimateItd(a, b, 1000.0f, 500.0f, 2000.0f), 0.0f);
    EXPECT_EQ(estimateItd(a, b, 44100.0f, 2000.0f, 500.0f), 0.0f);
}

// Made from the magnitudes of a response's transform, the minimum-phase
// response is exactly the one made from the response; logMagnitudes gives
// their logs.
TEST(MinPhase, FromMagnitudesIsMinimumPhase)
{
    for (std::size_t n : { 4u, 7u, 64u, 200u })
    {
        // This is a chirped, decaying signal. Lengths 7 and 200 are not powers of two, so size
        // pads them to 8 and 256.
        std::vector<float> ir(n);
        for (std::size_t i = 0; i < n; ++i)
            ir[i] = static_cast<float>(std::sin(0.7 * static_cast<double>(i * i)) * std::exp(-0.05 * static_cast<double>(i)));
        const std::int32_t size = nextPowerOfTwo(static_cast<std::int32_t>(n));
        std::vector<float> spectrum(static_cast<std::size_t>(size), 0.0f);
        std::copy(ir.begin(), ir.end(), spectrum.begin());
        auto plan = fft_create(size);
        fft_forward(*plan, spectrum.data());
        fft_destroy(plan);
        const std::size_t half = spectrum.size() / 2;
        std::vector<float> magnitude(half + 1);
        magnitude[0] = std::fabs(spectrum[0]);
        magnitude[half] = std::fabs(spectrum[1]);
        for (std::size_t k = 1; k < half; ++k)
        {
            // The comparison below is exact, so these magnitudes are built from the same padded
            // transform: squares are summed in float and the root is taken in double.
            const float squares = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
            magnitude[k] = static_cast<float>(std::sqrt(static_cast<double>(squares)));
        }
        EXPECT_EQ(minimumPhaseOfMagnitude(magnitude, size), minimumPhase(ir)) << n;
        const std::vector<float> logs = logMagnitudes(ir);
        ASSERT_EQ(logs.size(), half + 1);
        // logMagnitudes floors each magnitude at 1e-12 before the natural log, so a silent bin
        // gives about -27.6.
        for (std::size_t k = 0; k <= half; ++k)
            EXPECT_NEAR(logs[k], std::log(std::max(magnitude[k], 1e-12f)), 1e-5) << k;
    }
}

// The cheaper estimate agrees with the full one, and its magnitudes are
// logMagnitudes'.
TEST(MinPhase, ItdWithLogMagnitudesAgreesWithTheEstimate)
{
    for (int delay : { 0, 3, 7 })
        for (std::size_t n : { 64u, 200u, 512u })
        {
            // b carries the same decaying sinusoid, scaled by 0.7 and shifted by delay. The scale
            // leaves the phase alone, so the estimate should equal the shift. The bound i + 10 < n
            // keeps index i + 2 + 7 inside the buffer for the largest delay.
            std::vector<float> a(n, 0.0f), b(n, 0.0f);
            for (std::size_t i = 0; i + 10 < n; ++i)
            {
                const float v = static_cast<float>(std::sin(0.9 * static_cast<double>(i)) * std::exp(-0.1 * static_cast<double>(i)));
                a[i + 2] += v;
                b[i + 2 + static_cast<std::size_t>(delay)] += 0.7f * v;
            }
            std::vector<float> logsA, logsB;
            const float itd = estimateItdAndLogMagnitudes(a, b, 48000.0f, 500.0f, 2000.0f, logsA, logsB);
            EXPECT_NEAR(itd, estimateItd(a, b, 48000.0f, 500.0f, 2000.0f), 1e-4) << n << " " << delay;
            EXPECT_NEAR(itd, static_cast<float>(delay), 0.05) << n;
            EXPECT_EQ(logsA, logMagnitudes(a));
            EXPECT_EQ(logsB, logMagnitudes(b));
        }
}
