/*
 * Builds synthetic SOFA sets from a GeneratedSet and writes them through the SofaWriter layout.
 * Source directions lie on a golden-angle spiral with evenly stepped sin(elevation), which is
 * equal area. Each ear gets an onset and gain from how far the source lies to its side (earOf).
 * That ear then becomes either a noise-tailed impulse response, optionally run through a peaking
 * filter, or the exact spectrum of a decaying response (spectrumOf). The SetContent is turned into
 * a Layout, adjusted for conventions, value limit and storage, and written.
 */
#include "GeneratedSet.h"

#include "SofaWriter.h"
#include "dsp/pi.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace sofawrite
{

namespace
{

constexpr double kGoldenAngle = 137.50776405003785;  // degrees

// 64-bit LCG (Knuth's MMIX constants); uniform values in [-1, 1).
class Noise
{
public:
    // The seed is scrambled and offset by one, so seed 0 still starts from state 1.
    explicit Noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of the state give a value in [0, 2) before the shift down by 1.
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;  // 53 bits / 2^52 - 1
    }

private:
    std::uint64_t state;
};

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// The response filtered in place by a peaking biquad (the Audio EQ Cookbook's).
void addPeak(double* response, std::size_t N, const GeneratedSet& set)
{
    // A is the amplitude square root, 10^(dB/40), so the peak gain at peakingHz equals peakingDb;
    // for example, 6 dB gives A ≈ 1.413.
    const double A = std::pow(10.0, set.peakingDb / 40.0);
    const double w0 = 2.0 * kPi * set.peakingHz / set.samplingRate;
    const double alpha = std::sin(w0) / (2.0 * set.peakingQ);
    const double a0 = 1.0 + alpha / A;
    const double b0 = (1.0 + alpha * A) / a0, b1 = -2.0 * std::cos(w0) / a0, b2 = (1.0 - alpha * A) / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha / A) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t n = 0; n < N; ++n)
    {
        const double x = response[n];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        response[n] = y;
    }
}

} // namespace

std::string generatedSetName(const GeneratedSet& set)
{
    char name[96];
    // Example: the defaults give "gen_1550x256_48000_-40_90". Only the peak frequency joins the
    // name, not its gain or Q.
    std::snprintf(name, sizeof name, "gen_%s%dx%d_%.0f_%g_%g", set.spectra ? "tf_" : "", set.M, set.N,
                  set.samplingRate, set.lowestElevation, set.highestElevation);
    if (set.peakingDb != 0.0)
        return name + std::string("_peak") + std::to_string(static_cast<int>(set.peakingHz));
    return name;
}

namespace
{
// Left ear on +y (azimuth 90): it hears a source on the left earlier.
struct Ear
{
    std::size_t onset;
    double gain;
};

// Worked for N = 256 and a source fully left (lateral +1): left ear (r 0) onset 16, gain 1.0;
// right ear onset 48, gain 0.5. Onsets stay within N/16 to 3N/16 and gains within 0.5 to 1.0.
Ear earOf(double lateral, std::size_t r, std::size_t N)
{
    const double base = static_cast<double>(N) / 16.0;
    const double spread = static_cast<double>(N) / 16.0;
    const double side = r == 0 ? -lateral : lateral;
    return { static_cast<std::size_t>(std::lround(base + spread * (1.0 + side))), 0.5 + 0.25 * (1.0 - side) };
}

// The response gain * decay^(t - onset) from the onset on, wrapped round a
// buffer of L samples, has the spectrum gain e^(-i w onset) / (1 - decay e^(-i w)).
void spectrumOf(const Ear& ear, double decay, std::size_t L, std::size_t K, double* real, double* imag)
{
    for (std::size_t k = 0; k < K; ++k)
    {
        // With K = L/2 + 1 bins, w runs from 0 to π. At bin 0 the value is real, gain / (1 -
        // decay).
        const double w = 2.0 * kPi * static_cast<double>(k) / static_cast<double>(L);
        const std::complex<double> shift = std::polar(ear.gain, -w * static_cast<double>(ear.onset));
        const std::complex<double> value = shift / (1.0 - std::polar(decay, -w));
        real[k] = value.real();
        imag[k] = value.imag();
    }
}
} // namespace

void writeGeneratedSet(const std::string& path, const GeneratedSet& set)
{
    SetContent content;
    content.M = set.M;
    content.N = set.N;
    content.samplingRates = {set.samplingRate};
    content.title = generatedSetName(set);
    const auto M = static_cast<std::size_t>(set.M);
    const auto N = static_cast<std::size_t>(set.N);

    // Equal-area spiral: sin(elevation) steps evenly from the lowest to the highest elevation.
    const double zLow = std::sin(radians(set.lowestElevation));
    const double zHigh = std::sin(radians(set.highestElevation));
    std::vector<double>& rows = content.sourceRows;
    rows.resize(M * 3);
    for (std::size_t m = 0; m < M; ++m)
    {
        double elevation = set.lowestElevation;
        if (m + 1 == M && M > 1)
            elevation = set.highestElevation;
        else if (m > 0)
        {
            // For the defaults, z steps evenly from sin(-40°) ≈ -0.643 to 1, which gives each
            // point an equal share of the band's area.
            const double z = zLow + (zHigh - zLow) * static_cast<double>(m) / static_cast<double>(M - 1);
            elevation = std::asin(z) * 180.0 / kPi;
        }
        // Each next point turns by the golden angle in azimuth, and every source lies 1.2 m away.
        rows[m * 3] = std::fmod(static_cast<double>(m) * kGoldenAngle, 360.0);
        rows[m * 3 + 1] = elevation;
        rows[m * 3 + 2] = 1.2;
    }

    // Spectra: N bins of responses of L samples.
    const std::size_t L = set.spectra ? 2 * (N - 1) : N;
    // The envelope falls by e^-6 (about -52 dB) over each quarter of L samples.
    const double decay = std::exp(-6.0 / (static_cast<double>(L) / 4.0));
    content.responses.assign(set.silent ? 0 : M * 2 * N, 0.0);  // empty: the layout writes zeros
    if (set.spectra)
    {
        content.dataType = "TF";
        // imag is copied from the already sized, zeroed responses so both arrays have M * 2 * N
        // slots before spectrumOf fills them.
        content.imag = content.responses;
        for (std::size_t k = 0; k < N; ++k)
            content.frequencies.push_back(set.samplingRate / 2.0 * static_cast<double>(k) / static_cast<double>(N - 1));
    }
    for (std::size_t m = 0; m < M && !set.silent; ++m)
    {
        const double azimuth = radians(rows[m * 3]);
        const double elevation = radians(rows[m * 3 + 1]);
        const double lateral = std::cos(elevation) * std::sin(azimuth);
        for (std::size_t r = 0; r < 2; ++r)
        {
            const Ear ear = earOf(lateral, r, L);
            if (set.spectra)
            {
                spectrumOf(ear, decay, L, N, &content.responses[(m * 2 + r) * N], &content.imag[(m * 2 + r) * N]);
                continue;
            }
            // Every ear of every measurement gets its own noise stream, fixed by the seed, so the
            // same settings always write the same file.
            Noise noise(set.seed * 1000003u + m * 2 + r);
            const std::size_t onset = ear.onset;
            const double gain = ear.gain;
            double* response = &content.responses[(m * 2 + r) * N];
            double envelope = gain;
            for (std::size_t n = 0; n < N; ++n)
            {
                // Before the onset the response is noise at 1e-4 of full scale; at the onset it is
                // exactly gain; after it, noise under an envelope shrinking by decay each sample.
                if (n < onset)
                    response[n] = 1e-4 * noise.next();
                else if (n == onset)
                    response[n] = gain;
                else
                {
                    envelope *= decay;
                    response[n] = envelope * noise.next();
                }
            }
            if (set.peakingDb != 0.0)
                addPeak(response, N, set);
        }
    }

    Layout layout = simpleFreeFieldLayout(content);
    for (Attribute& global : layout.globals)
        if (set.spectra && global.name == "SOFAConventions")
            global.text = "SimpleFreeFieldHRTF";
    // writeLayout skips any variable whose value count exceeds maxValuesWritten; raising it to
    // cover the source rows and the responses keeps them in the file.
    layout.maxValuesWritten = std::max(layout.maxValuesWritten, M * 3 + M * 2 * N);
    if (set.compressed || set.libraryChunks)
        for (Variable& var : layout.variables)
        {
            // Every variable gets compressed storage; with libraryChunks the chunk layout is left
            // to the library while shuffle and deflate stay.
            var.storage = compressedStorage();
            if (set.libraryChunks)
                var.storage.layout = Storage::Layout::Default;
        }
    writeLayout(path, layout);
}

} // namespace sofawrite
