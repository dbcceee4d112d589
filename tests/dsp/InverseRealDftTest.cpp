#include "dsp/InverseRealDft.h"

#include "dsp/fft.h"
#include "dsp/pi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
// Bins 0 .. n/2 as (real, imaginary) pairs, uniform in [-1, 1).
std::vector<double> randomSpectrum(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> bins(2 * (n / 2 + 1));
    for (double& v : bins)
        v = value(generator);
    return bins;
}

// The inverse as a direct sum over the Hermitian spectrum, in double.
std::vector<double> directInverse(const std::vector<double>& bins, std::size_t n)
{
    std::vector<double> out(n);
    for (std::size_t t = 0; t < n; ++t)
    {
        double sum = bins[0];
        for (std::size_t k = 1; 2 * k <= n; ++k)
        {
            const double angle = 2.0 * kPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            const double term = bins[2 * k] * std::cos(angle) - bins[2 * k + 1] * std::sin(angle);
            sum += 2 * k == n ? bins[2 * k] * std::cos(angle) : 2.0 * term;  // Nyquist: once, real
        }
        out[t] = sum / static_cast<double>(n);
    }
    return out;
}

std::vector<double> viaFftw(const std::vector<double>& bins, std::size_t n)
{
    InverseRealDft dft(n);
    std::copy(bins.begin(), bins.end(), dft.spectrum());
    std::vector<double> out(n);
    dft.run(out.data());
    return out;
}
} // namespace

// Even and odd lengths, powers of two and not, small and long: the direct sum's
// values, the imaginary parts at DC and Nyquist ignored.
TEST(InverseRealDft, AgreesWithTheDirectSum)
{
    for (std::size_t n : { 2u, 3u, 9u, 200u, 256u, 4410u, 8190u })
    {
        SCOPED_TRACE(n);
        const std::vector<double> bins = randomSpectrum(n, static_cast<unsigned>(n));
        const std::vector<double> expected = directInverse(bins, n);
        const std::vector<double> got = viaFftw(bins, n);
        for (std::size_t t = 0; t < n; ++t)
            ASSERT_NEAR(got[t], expected[t], 1e-12) << "sample " << t;
    }
}

// One plan serves every spectrum of its length.
TEST(InverseRealDft, RunsAgainWithNewSpectra)
{
    const std::size_t n = 150;
    InverseRealDft dft(n);
    for (unsigned seed : { 1u, 2u, 3u })
    {
        const std::vector<double> bins = randomSpectrum(n, seed);
        std::copy(bins.begin(), bins.end(), dft.spectrum());
        std::vector<double> out(n);
        dft.run(out.data());
        EXPECT_EQ(out, viaFftw(bins, n));
    }
}

// For powers of two our float FFT and FFTW agree within float rounding (so
// either could serve; ours keeps its results bit for bit).
TEST(InverseRealDft, AgreesWithOurFftForPowersOfTwo)
{
    for (std::size_t n : { 4u, 64u, 1024u })
    {
        SCOPED_TRACE(n);
        const std::vector<double> bins = randomSpectrum(n, 7);
        std::vector<float> packed(n);
        packed[0] = static_cast<float>(bins[0]);
        packed[1] = static_cast<float>(bins[n]);
        for (std::size_t k = 1; k < n / 2; ++k)
            packed[2 * k] = static_cast<float>(bins[2 * k]), packed[2 * k + 1] = static_cast<float>(bins[2 * k + 1]);
        const auto plan = fft_create(static_cast<std::int32_t>(n));
        fft_inverse(*plan, packed.data());
        const std::vector<double> got = viaFftw(bins, n);
        for (std::size_t t = 0; t < n; ++t)
            ASSERT_NEAR(got[t], packed[t], 1e-6) << "sample " << t;
    }
}

TEST(InverseRealDft, RefusesSizesOutOfRange)
{
    EXPECT_THROW(InverseRealDft(1), std::length_error);
    EXPECT_THROW(InverseRealDft((std::size_t(1) << 30) + 1), std::length_error);
}
