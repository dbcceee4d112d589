/*
 * Turns stored complex spectra into impulse responses. spectrumGridOf checks the frequency list
 * and derives the response length and sampling rate from it; its grid feeds
 * readSpectraAsResponses. That function reads Data.Real and Data.Imag, refuses fill values, and
 * rebuilds each response with responseFromSpectrum, using the power-of-two FFT or an
 * InverseRealDft. It then uses leadBeforeZero to find starts wrapped before time 0 and rotates
 * every response by one common delay. spectrumAssumptions and causalShiftAssumption give the
 * matching status text.
 */
#include "convert/TransferFunctions.h"

#include "dsp/InverseRealDft.h"
#include "dsp/fft.h"
#include "messages/FormatString.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>

namespace
{
// K frequencies give responses of 2 (K - 1) samples from 0 Hz, 2 K from the spacing.
std::string tooFew(std::size_t K, bool hasDc)
{
    // With DC, 129 frequencies give 256 samples; without DC, 128 do.
    const std::size_t length = hasDc ? 2 * (K - 1) : 2 * K;  // K is at least 1 with DC
    return formatString("too few frequencies: %zu; ", K) + tooShortReason(length);
}
} // namespace

bool spectrumGridOf(const std::vector<double>& frequencies, SpectrumGrid& grid, std::string& reason)
{
    const std::size_t K = frequencies.size();
    grid = SpectrumGrid();
    grid.bins = K;
    // Counts as DC only when the first frequency is exactly 0.
    grid.hasDc = K > 0 && frequencies[0] == 0.0;
    if (K < 2)
    {
        reason = tooFew(K, grid.hasDc);
        return false;
    }
    // With DC the second frequency is the step; without it, the first frequency is.
    grid.spacing = grid.hasDc ? frequencies[1] : frequencies[0];
    // The negated test also rejects NaN; zero, negative and infinite steps fail too.
    if (!(grid.spacing > 0.0) || !std::isfinite(grid.spacing))
    {
        reason = formatString("frequencies in N do not rise from 0 Hz or their spacing: %g, %g Hz", frequencies[0],
                              frequencies[1]);
        return false;
    }
    for (std::size_t k = 0; k < K; ++k)
    {
        const double expected = static_cast<double>(grid.hasDc ? k : k + 1) * grid.spacing;
        // The tolerance scales with the step: 0.1 Hz for a 100 Hz spacing.
        if (!(std::fabs(frequencies[k] - expected) <= kSpacingTolerance * grid.spacing))
        {
            reason = formatString("frequencies in N are not evenly spaced: %g Hz at bin %zu where %g Hz belongs",
                                  frequencies[k], k, expected);
            return false;
        }
    }
    const std::size_t length = grid.hasDc ? 2 * (K - 1) : 2 * K;
    if (length < static_cast<std::size_t>(kShortestResponse))
    {
        reason = tooFew(K, grid.hasDc);
        return false;
    }
    grid.length = static_cast<std::int32_t>(length);  // K is at most kMostFrequencies
    // For 129 bins spaced by 187.5 Hz the last frequency is 24000, so 48000 Hz.
    grid.samplingRate = 2.0 * frequencies[K - 1];
    return true;
}

std::vector<std::string> spectrumAssumptions(const SpectrumGrid& grid, double lowestBinHz)
{
    std::vector<std::string> lines;
    lines.push_back(formatString("sampling rate %g Hz, twice the last frequency (the Nyquist frequency)",
                                 grid.samplingRate));
    if (!grid.hasDc)
        lines.push_back(formatString("no 0 Hz bin: DC taken as the magnitude of the lowest bin (%g Hz)", lowestBinHz));
    lines.push_back(formatString("responses of %d samples: the inverse real FFT of the spectrum, "
                                 "H(f) = sum of h[n] exp(-i 2 pi f n / fs)",
                                 grid.length));
    lines.push_back("the imaginary parts at 0 Hz and at the Nyquist frequency dropped (a real response has none)");
    lines.push_back("no Data.Delay: the delays are those the spectra carry");
    return lines;
}

namespace
{
// One response from its K bins, made as readSpectraAsResponses says: by our
// power-of-two FFT where the length is one (its results as ever), else by
// anyLength, FFTW's transform of that length.
void responseFromSpectrum(const double* real, const double* imag, const SpectrumGrid& grid,
                          InverseRealDft* anyLength, double* out)
{
    const auto n = static_cast<std::size_t>(grid.length);
    const std::size_t half = n / 2;
    // Bin k of the completed half spectrum, 0 <= k <= n/2.
    const std::size_t offset = grid.hasDc ? 0 : 1;
    const auto re = [&](std::size_t k) { return real[k - offset]; };
    const auto im = [&](std::size_t k) { return imag[k - offset]; };
    // A missing DC bin is replaced by the lowest bin's magnitude, because a real response's DC
    // value has no imaginary part.
    const double dc = grid.hasDc ? real[0] : std::hypot(real[0], imag[0]);
    // The Nyquist bin is always the last stored one (half = K - 1 with DC, K without), and its
    // imaginary part is dropped.
    const double nyquist = re(half);

    if (anyLength != nullptr)
    {
        double* bins = anyLength->spectrum();
        bins[0] = dc;
        bins[2 * half] = nyquist;
        for (std::size_t k = 1; k < half; ++k)
        {
            bins[2 * k] = re(k);
            bins[2 * k + 1] = im(k);
        }
        anyLength->run(out);
        return;
    }
    // The power-of-two FFT's packed float layout: DC in 0, Nyquist in 1, then a real and imaginary
    // pair per bin.
    std::vector<float> packed(n);
    packed[0] = static_cast<float>(dc);
    packed[1] = static_cast<float>(nyquist);
    for (std::size_t k = 1; k < half; ++k)
    {
        packed[2 * k] = static_cast<float>(re(k));
        packed[2 * k + 1] = static_cast<float>(im(k));
    }
    const std::unique_ptr<fft_plan> plan = fft_create(grid.length);
    fft_inverse(*plan, packed.data());
    for (std::size_t t = 0; t < n; ++t)
        out[t] = packed[t];
}
} // namespace

std::size_t leadBeforeZero(const double* x, std::size_t n)
{
    // Strict > keeps the first of equal peaks.
    std::size_t peak = 0;
    for (std::size_t t = 1; t < n; ++t)
        if (std::fabs(x[t]) > std::fabs(x[peak]))
            peak = t;
    // 40 dB below the peak is 0.01 of its magnitude.
    const double floor = std::fabs(x[peak]) * std::pow(10.0, -kWrapFloorDb / 20.0);
    // A silent response gives a zero floor, and so no lead.
    if (!(floor > 0.0))
        return 0;
    // Times run from -n/4 (the last quarter, wrapped) to 3n/4 - 1.
    const auto quarter = static_cast<std::ptrdiff_t>(n / 4);
    const auto size = static_cast<std::ptrdiff_t>(n);
    const auto timeOf = [&](std::size_t i) {
        const auto t = static_cast<std::ptrdiff_t>(i);
        return t >= size - quarter ? t - size : t;
    };
    std::ptrdiff_t start = timeOf(peak);
    std::size_t quiet = 0;
    // Walks back until kQuietRun quiet samples in a row, moving start to each loud sample and
    // restarting the count. For n = 256 with loud samples at indices 240 to 250 and 8 quiet
    // samples before them, start ends at -16, so 16 is returned.
    for (std::ptrdiff_t t = start - 1; quiet < kQuietRun; --t)
    {
        if (std::fabs(x[static_cast<std::size_t>((t % size + size) % size)]) < floor)
            ++quiet;
        else if (t < -quarter)
            return 0;  // sounding further back than the last quarter
        else
            start = t, quiet = 0;
    }
    return start < 0 ? static_cast<std::size_t>(-start) : 0;
}

std::string causalShiftAssumption(std::size_t shift)
{
    return formatString("every response delayed by %zu samples: the earliest starts that long before time 0 "
                        "(wrapped to the end of the inverse transform)",
                        shift);
}

ResponseRead readSpectraAsResponses(const sofa::File& file, std::size_t M, const SpectrumGrid& grid,
                                    SampleBlock& block, std::size_t& shift,
                                    const std::function<bool()>& shouldAbandon)
{
    shift = 0;
    const std::size_t K = grid.bins;
    const auto n = static_cast<std::size_t>(grid.length);
    // Keeps M * 2 * K and M * 2 * n from overflowing size_t.
    if (M > std::numeric_limits<std::size_t>::max() / 2 / (K > n ? K : n))
        throw std::length_error("Data.Real is too large");
    std::vector<double> real(M * 2 * K), imag(M * 2 * K);
    ResponseRead outcome;
    if (!file.GetDataTF(real.data(), imag.data(), static_cast<unsigned>(M), 2, static_cast<unsigned>(K)))
    {
        outcome.result = ResponseRead::wrongShape;
        return outcome;
    }
    const std::size_t filledReal = firstFilled(real.data(), M, 2 * K, file.GetDataFillValue("Data.Real"));
    const std::size_t filledImag = firstFilled(imag.data(), M, 2 * K, file.GetDataFillValue("Data.Imag"));
    if (filledReal < M || filledImag < M)
    {
        outcome.result = ResponseRead::fillValue;
        // On a tie Data.Real is named, and the lower of the two first measurements is reported.
        outcome.variable = filledReal <= filledImag ? "Data.Real" : "Data.Imag";
        outcome.measurement = static_cast<std::int32_t>(std::min(filledReal, filledImag));  // M is below 2^31
        return outcome;
    }
    // The block is replaced only after both checks, so on wrongShape or fillValue the caller's
    // block stays as it was.
    block = SampleBlock(M * 2 * n);
    // Simulated sets often step by 100 or 150 Hz: lengths our FFT does not take.
    std::unique_ptr<InverseRealDft> anyLength;
    // A 150 Hz step at 48 kHz gives 161 bins with DC, a length of 320, which needs the any-length
    // transform.
    if (nextPowerOfTwo(grid.length) != grid.length)
        anyLength = std::make_unique<InverseRealDft>(n);
    for (std::size_t row = 0; row < M * 2; ++row)
    {
        if (shouldAbandon && shouldAbandon())
        {
            outcome.result = ResponseRead::abandoned;
            break;
        }
        responseFromSpectrum(&real[row * K], &imag[row * K], grid, anyLength.get(), block.data() + row * n);
    }
    // On abandonment, shift stays 0 and no rotation is done.
    if (outcome.result != ResponseRead::read)
        return outcome;
    for (std::size_t row = 0; row < M * 2; ++row)
        shift = std::max(shift, leadBeforeZero(block.data() + row * n, n));
    for (std::size_t row = 0; row < M * 2 && shift > 0; ++row)
    {
        double* x = block.data() + row * n;
        // Rotates right by shift: with n = 256 and shift 16, samples 240 to 255 move to 0 to 15.
        std::rotate(x, x + (n - shift), x + n);
    }
    return outcome;
}
