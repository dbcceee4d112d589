/*
 * Tests the real FFT: nextPowerOfTwo, forward then inverse round trips, agreement with a direct
 * DFT in double, refused sizes, the cached twiddle tables, and the logged allocation failure.
 * fft_create makes a plan, fft_forward and fft_inverse transform a block in place, and fft_destroy
 * releases the plan and nulls the caller's pointer. In the packed layout, slot 0 holds the real DC
 * bin, slot 1 the real Nyquist bin, and then bins 1 to n/2 - 1 follow as real and imaginary pairs.
 */
#include "dsp/fft.h"

#include "messages/Log.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

// The allocation-failure test asks for an impossible block; under
// AddressSanitizer that must come back as nullptr instead of aborting.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace
{

std::vector<float> randomBlock(std::size_t n, unsigned seed)
{
    // A fixed seed makes any failure reproducible.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& sample : x)
        sample = value(generator);
    return x;
}

// Takes the block by value and returns the transformed copy.
std::vector<float> forwardOf(std::vector<float> x)
{
    auto plan = fft_create(static_cast<std::int32_t>(x.size()));
    fft_forward(*plan, x.data());
    fft_destroy(plan);
    return x;
}

// Direct DFT in double, in the packed layout.
std::vector<double> referencePacked(const std::vector<float>& x)
{
    const std::size_t n = x.size();
    std::vector<double> cosines(n), sines(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Indexing by (k * t) % n reuses these n values instead of computing a cosine for every
        // product.
        cosines[i] = std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n));
        sines[i] = std::sin(2.0 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n));
    }
    std::vector<double> packed(n);
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (std::size_t t = 0; t < n; ++t)
        {
            re += x[t] * cosines[(k * t) % n];
            // The subtraction gives the forward transform's negative exponent.
            im -= x[t] * sines[(k * t) % n];
        }
        // For real input, DC and Nyquist are real and share slots 0 and 1. For n = 4 the layout is
        // X0, X2, Re X1, Im X1.
        if (k == 0)
            packed[0] = re;
        else if (k == n / 2)
            packed[1] = re;
        else
        {
            packed[2 * k] = re;
            packed[2 * k + 1] = im;
        }
    }
    return packed;
}

}  // namespace

TEST(NextPowerOfTwo, SmallestPowerNotBelowCappedAt2To30)
{
    // Zero and negative sizes give 1. Anything above 2^30 stops at 2^30, so 2^30 + 1 and INT32_MAX
    // both give 2^30.
    const struct
    {
        std::int32_t n, expected;
    } cases[] = {
        { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 200, 256 }, { 256, 256 }, { 257, 512 },
        { 1 << 30, 1 << 30 }, { (1 << 30) + 1, 1 << 30 }, { std::numeric_limits<std::int32_t>::max(), 1 << 30 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextPowerOfTwo(c.n), c.expected) << "n = " << c.n;
}

class FftSize : public ::testing::TestWithParam<std::int32_t>
{
};

TEST_P(FftSize, InverseOfForwardReturnsTheInput)
{
    const std::int32_t n = GetParam();
    // Each size gets its own seed.
    const std::vector<float> input = randomBlock(static_cast<std::size_t>(n), 7u + static_cast<unsigned>(n));
    std::vector<float> x = input;
    auto plan = fft_create(n);
    fft_forward(*plan, x.data());
    fft_inverse(*plan, x.data());
    fft_destroy(plan);
    // fft_destroy clears the caller's pointer.
    EXPECT_EQ(plan, nullptr);

    // The bound grows as log2 n: 8e-7 at n = 4 and 4e-6 at n = 1024.
    const double tolerance = 4e-7 * std::log2(static_cast<double>(n));
    double worst = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(x[i] - input[i])));
    EXPECT_LT(worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSize,
                         ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                           65536));

TEST(FftForward, MatchesDirectDftInPackedLayout)
{
    for (std::int32_t n : { 4, 8, 16, 64, 256, 1024, 4096 })
    {
        const std::vector<float> input = randomBlock(static_cast<std::size_t>(n), 99u + static_cast<unsigned>(n));
        const std::vector<float> spectrum = forwardOf(input);
        const std::vector<double> expected = referencePacked(input);
        // At n = 4096 the bound is 1e-6 * 64 * 12, about 7.7e-4.
        const double tolerance = 1e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n));
        for (std::size_t i = 0; i < spectrum.size(); ++i)
            ASSERT_NEAR(spectrum[i], expected[i], tolerance) << "n " << n << ", float index " << i;
    }
}

TEST(FftForward, PackedSpectraOfSimpleBlocks)
{
    for (std::int32_t n : { 4, 8, 1024 })
    {
        const std::size_t size = static_cast<std::size_t>(n);
        std::vector<float> impulse(size, 0.0f), alternating(size), ones(size, 1.0f);
        impulse[0] = 1.0f;
        for (std::size_t i = 0; i < size; ++i)
            alternating[i] = i % 2 == 0 ? 1.0f : -1.0f;

        const std::vector<float> impulseSpectrum = forwardOf(impulse);
        const std::vector<float> alternatingSpectrum = forwardOf(alternating);
        const std::vector<float> onesSpectrum = forwardOf(ones);
        // The bound scales with n, since two of the expected values reach n.
        const float tolerance = 1e-6f * static_cast<float>(n);
        for (std::size_t i = 0; i < size; ++i)
        {
            // Slots 0 and 1 and every even slot are real parts.
            const bool realSlot = i < 2 || i % 2 == 0;
            // An impulse has a flat spectrum: 1 in every real slot and 0 in every imaginary one.
            // Alternating signs put n at Nyquist (slot 1), and all ones put n at DC (slot 0).
            EXPECT_NEAR(impulseSpectrum[i], realSlot ? 1.0f : 0.0f, tolerance) << "n " << n << " index " << i;
            EXPECT_NEAR(alternatingSpectrum[i], i == 1 ? static_cast<float>(n) : 0.0f, tolerance)
                << "n " << n << " index " << i;
            EXPECT_NEAR(onesSpectrum[i], i == 0 ? static_cast<float>(n) : 0.0f, tolerance)
                << "n " << n << " index " << i;
        }
    }
}

TEST(FftForward, SizesOutsideTheRangeLeaveTheBlockUntouched)
{
    // 1 and 2 are below the sizes the plan transforms, and 3, 6 and 12 are not powers of two;
    // forward and inverse must both leave such blocks unchanged.
    for (std::int32_t n : { 1, 2, 3, 6, 12 })
    {
        std::vector<float> x(static_cast<std::size_t>(n), 0.25f);
        auto plan = fft_create(n);
        fft_forward(*plan, x.data());
        fft_inverse(*plan, x.data());
        for (float value : x)
            EXPECT_EQ(value, 0.25f) << "n " << n;
    }
}

TEST(FftTwiddles, OneCachedTablePerSize)
{
    // Every plan of a size shares the one table of that size.
    const std::int32_t freshSize = 1 << 17;
    // 2^17 is above the largest size the FftSize suite uses, 65536.
    auto first = fft_create(freshSize);
    const float* table = fft_twiddles(freshSize);
    auto second = fft_create(freshSize);
    EXPECT_EQ(fft_twiddles(freshSize), table);
    EXPECT_NE(fft_twiddles(freshSize / 2), table);
    fft_destroy(first);
    fft_destroy(second);
    EXPECT_EQ(fft_twiddles(freshSize), table) << "destroying plans keeps the table";

    ASSERT_NE(table, nullptr);
    // Entry i is (cos(2 pi i / N), -sin(2 pi i / N)).
    EXPECT_EQ(table[0], 1.0f);
    // Entry i takes floats 2i and 2i + 1. At i = N/4 the angle is pi/2, so the imaginary part is
    // -sin(pi/2) = -1.
    EXPECT_EQ(table[2 * (freshSize / 4)], static_cast<float>(std::cos(3.141592653589793 / 2.0)));
    EXPECT_EQ(table[2 * (freshSize / 4) + 1], -1.0f);
}

TEST(FftAlloc, FailureIsLoggedAndReturnsNothing)
{
    fixture::TempDir dir;
    const std::string logPath = dir.file("fft.log");
    ASSERT_TRUE(setUpLog(3, true, logPath, dir.path()));
    const std::size_t impossible = std::numeric_limits<std::size_t>::max();
    // No block of SIZE_MAX bytes can be allocated, so the call returns nullptr and logs the byte
    // count. A normal allocation made afterwards must still succeed.
    EXPECT_EQ(fft_alloc(impossible), nullptr);
    EXPECT_NE(fft_alloc(16), nullptr);
    closeLog();

    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    // The logged line names the requested size in bytes.
    EXPECT_NE(text.str().find("fft.c can't allocate " + std::to_string(impossible) + " bytes\n"),
              std::string::npos)
        << text.str();
}
