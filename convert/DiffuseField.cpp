/*
 * Designs and applies a diffuse-field equalisation. DiffuseFieldAverage gathers a weighted mean
 * power spectrum of the responses: start, then add over chunks, then power. designEqualization
 * smooths that spectrum and samples it on a log-spaced curve. It sets the reference midway between
 * the in-band extremes and turns the clamped, faded distance from that reference into a windowed
 * minimum-phase filter, whose actual response is recorded. applyEqualization convolves each
 * response with that filter through a zero-padded FFT. The remaining functions name the modes and
 * write the curve and the warnings.
 */
#include "convert/DiffuseField.h"

#include "dsp/fft.h"
#include "dsp/minphase.h"
#include "dsp/pi.h"
#include "messages/FormatString.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
struct NamedEqualization
{
    Equalization value;
    const char* name;
};
// equalizationName falls back to the first entry, so "none" must stay first.
constexpr NamedEqualization kEqualizations[] = { { Equalization::none, "none" },
                                                 { Equalization::diffuse, "diffuse" } };

// The curves' frequencies: 1/24 octave apart from 20 Hz.
constexpr double kLowestCurveHz = 20.0;
// Each step multiplies by 2^(1/24), about 1.029, so 20 Hz to 20 kHz takes about 240 points.
constexpr double kCurveStepsPerOctave = 24.0;
// The design's transform: fine enough for the band's low end at any rate.
constexpr std::int32_t kSmallestDesign = 8192;

// Floored far below any measured level, so that a band the set holds no
// power in stays finite.
double powerDb(double power)
{
    // 1e-30 floors the level at -300 dB.
    return 10.0 * std::log10(std::max(power, 1e-30));
}

// The mean power over a frequency range, the power taken as linear between
// the bins: a running integral answers each range at once.
class SmoothedPower
{
public:
    // The power holds N/2+1 bins of an N-point transform, so the bins are rate/N apart: 513 bins
    // at 48000 Hz give 46.875 Hz. At least two bins are needed. integral is built by the trapezoid
    // rule.
    SmoothedPower(const std::vector<double>& power, double rate)
        : power(power), binHz(rate / (2.0 * static_cast<double>(power.size() - 1))), integral(power.size(), 0.0)
    {
        for (std::size_t k = 1; k < power.size(); ++k)
            integral[k] = integral[k - 1] + (power[k - 1] + power[k]) / 2.0 * binHz;
    }

    // The mean over kEqSmoothingOctaves centred on hz, clipped to the spectrum.
    double at(double hz) const
    {
        // The range runs from hz/half to hz*half, so it spans kEqSmoothingOctaves on a log scale.
        const double half = std::pow(2.0, kEqSmoothingOctaves / 2.0);
        const double top = static_cast<double>(power.size() - 1) * binHz;
        const double low = std::min(hz / half, top), high = std::min(hz * half, top);
        // When both ends clip to the top, the range collapses, and the value there is returned
        // instead of dividing by nearly zero.
        if (high - low < binHz * 1e-6)
            return valueAt(high);
        return (integralTo(high) - integralTo(low)) / (high - low);
    }

private:
    double valueAt(double hz) const
    {
        const auto [k, t] = place(hz);
        return power[k] + (power[k + 1] - power[k]) * t;
    }
    double integralTo(double hz) const
    {
        const auto [k, t] = place(hz);
        // The integral up to bin k, plus the trapezoid from that bin to hz.
        return integral[k] + binHz * t * (power[k] + valueAt(hz)) / 2.0;
    }
    // The bin at or below hz and the share of the way to the next.
    std::pair<std::size_t, double> place(double hz) const
    {
        const double x = std::max(hz / binHz, 0.0);
        // k is capped at size-2 so that k+1 stays valid; at the top frequency this gives k =
        // size-2 and t = 1, the last bin.
        const auto k = std::min(static_cast<std::size_t>(x), power.size() - 2);
        return { k, x - static_cast<double>(k) };
    }

    const std::vector<double>& power;
    double binHz;
    std::vector<double> integral;  // from 0 Hz to each bin
};

// How much of the correction applies at hz: all within the band, none
// beyond the fades, a raised cosine over log frequency between.
double fadeWeight(double hz, const DiffuseFieldEq& eq)
{
    const auto rise = [](double from, double to, double at) {
        // u is the log position from from to to. With from above to, the same curve falls toward
        // the upper fade. A frequency at the log midpoint gives u = 0.5 and a weight of 0.5.
        const double u = std::log(at / from) / std::log(to / from);
        return 0.5 - 0.5 * std::cos(kPi * std::clamp(u, 0.0, 1.0));
    };
    if (hz <= kEqFadeLowHz || hz >= eq.fadeHighHz)
        return 0.0;
    if (hz < eq.bandLowHz)
        return rise(kEqFadeLowHz, eq.bandLowHz, hz);
    if (hz > eq.bandHighHz)
        return rise(eq.fadeHighHz, eq.bandHighHz, hz);
    return 1.0;
}

// The filter's response at hz: magnitude in dB and phase in degrees.
std::pair<double, double> responseAt(const std::vector<float>& filter, double hz, double rate)
{
    // A direct sum over the taps, evaluated at an arbitrary frequency rather than on FFT bins.
    const double w = 2.0 * kPi * hz / rate;
    double re = 0.0, im = 0.0;
    for (std::size_t n = 0; n < filter.size(); ++n)
    {
        re += filter[n] * std::cos(w * static_cast<double>(n));
        im -= filter[n] * std::sin(w * static_cast<double>(n));
    }
    return { powerDb(re * re + im * im), std::atan2(im, re) * 180.0 / kPi };
}

// A packed spectrum (dsp/fft.h) times another, in place.
void multiplySpectra(float* x, const float* h, std::size_t n)
{
    // In the packed layout, x[0] and x[1] hold the real DC and Nyquist values, so they multiply
    // alone.
    x[0] *= h[0];
    x[1] *= h[1];
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        const float re = x[2 * k] * h[2 * k] - x[2 * k + 1] * h[2 * k + 1];
        const float im = x[2 * k] * h[2 * k + 1] + x[2 * k + 1] * h[2 * k];
        x[2 * k] = re;
        x[2 * k + 1] = im;
    }
}

// The correction in dB at hz: the smoothed response's distance from the
// reference, limited, then faded.
double correctionAt(double hz, const SmoothedPower& smoothed, DiffuseFieldEq& eq)
{
    const double weight = fadeWeight(hz, eq);
    if (weight == 0.0)
        return 0.0;
    const double wanted = eq.referenceDb - powerDb(smoothed.at(hz));
    const double held = std::clamp(wanted, -kEqLimitDb, kEqLimitDb);
    // Only clamping where the full correction applies counts as limited; clamping inside the fades
    // is not reported.
    eq.limited = eq.limited || (held != wanted && weight == 1.0);
    return held * weight;
}

// The minimum-phase filter of taps samples for the correction at setRate.
std::vector<float> correctionFilter(const SmoothedPower& smoothed, double setRate, std::size_t taps,
                                    DiffuseFieldEq& eq)
{
    // The design uses at least twice the taps, capped at 2^30 so the int32 conversion stays in
    // range.
    const std::size_t wanted = std::min<std::size_t>(std::max<std::size_t>(2 * taps, 1), std::size_t(1) << 30);
    const std::int32_t n = std::max(kSmallestDesign, nextPowerOfTwo(static_cast<std::int32_t>(wanted)));
    const auto size = static_cast<std::size_t>(n);
    std::vector<float> magnitude(size / 2 + 1, 1.0f);
    // When the set is left unchanged, the magnitude stays flat at one.
    if (eq.unchanged == nullptr)
        for (std::size_t k = 1; k < magnitude.size(); ++k)
        {
            // Bin k at the set's rate: with n = 8192 at 48000 Hz, bins are about 5.86 Hz apart.
            const double hz = static_cast<double>(k) * setRate / static_cast<double>(size);
            magnitude[k] = static_cast<float>(std::pow(10.0, correctionAt(hz, smoothed, eq) / 20.0));
        }
    std::vector<float> filter = minimumPhaseOfMagnitude(magnitude, n);
    filter.resize(taps);
    // Cut to the responses' length under the falling half of a Hann window:
    // a smoothed correction rather than the ripple of a sharp cut, and less
    // of each product's tail beyond the responses' length (measured on the
    // sets as written: flatter than a window over the last half only).
    for (std::size_t i = 0; i < taps; ++i)
        filter[i] *= static_cast<float>(0.5 + 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(taps)));
    return filter;
}
} // namespace

// Any stored value outside the table reads as none.
Equalization equalizationOf(std::int32_t stored)
{
    for (const NamedEqualization& e : kEqualizations)
        if (static_cast<std::int32_t>(e.value) == stored)
            return e.value;
    return Equalization::none;
}

const char* equalizationName(Equalization equalization)
{
    for (const NamedEqualization& e : kEqualizations)
        if (e.value == equalization)
            return e.name;
    return kEqualizations[0].name;
}

bool parseEqualization(const std::string& name, Equalization& equalization)
{
    for (const NamedEqualization& e : kEqualizations)
        if (name == e.name)
        {
            equalization = e.value;
            return true;
        }
    return false;
}

void DiffuseFieldAverage::start(std::vector<double> weights, std::size_t samplesPerResponse, double samplingRate)
{
    weight = std::move(weights);
    samples = samplesPerResponse;
    rate = samplingRate;
    // The minimum-phase treatment's transform size: the bins whose magnitudes
    // it keeps. (Between them, a response cut short by its measurement shows
    // structure of its own that no treated set keeps.)
    size = std::max<std::int32_t>(4, nextPowerOfTwo(static_cast<std::int32_t>(std::min<std::size_t>(samples, std::size_t(1) << 30))));
    sum.assign(static_cast<std::size_t>(size) / 2 + 1, 0.0);
    weightAdded = 0.0;
}

void DiffuseFieldAverage::add(std::size_t first, std::size_t count, const float* values)
{
    const auto n = static_cast<std::size_t>(size);
    // add may be called once per chunk. first is the chunk's first measurement in weight, and any
    // measurement past weight is skipped. values holds count measurements, each as two ears of
    // samples.
    const auto plan = fft_create(size);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < count && first + i < weight.size(); ++i)
    {
        // Half per ear, so that each measurement adds its full weight once, matching weightAdded.
        const double w = weight[first + i] / 2.0;  // each ear half
        for (std::size_t r = 0; r < 2; ++r)
        {
            const float* response = values + (i * 2 + r) * samples;
            std::fill(std::copy_n(response, std::min(samples, n), x.begin()), x.end(), 0.0f);
            fft_forward(*plan, x.data());
            // The packed DC and Nyquist values are real, so their squares are their powers.
            sum[0] += w * x[0] * x[0];
            sum[n / 2] += w * x[1] * x[1];
            for (std::size_t k = 1; k < n / 2; ++k)
                sum[k] += w * (static_cast<double>(x[2 * k]) * x[2 * k] + static_cast<double>(x[2 * k + 1]) * x[2 * k + 1]);
        }
        weightAdded += weight[first + i];
    }
}

std::vector<double> DiffuseFieldAverage::power() const
{
    std::vector<double> mean = sum;
    for (double& p : mean)
        p = weightAdded > 0.0 ? p / weightAdded : 0.0;
    return mean;
}

DiffuseFieldEq designEqualization(const std::vector<double>& power, double powerRate, double setRate,
                                  std::size_t taps)
{
    DiffuseFieldEq eq;
    // The upper fade stays at or below both Nyquist frequencies, and the band ends at no more than
    // 80 % of it. For example, at 44100 Hz the band ends at 17640 Hz at most.
    eq.fadeHighHz = std::min({ kEqFadeHighHz, powerRate / 2.0, setRate / 2.0 });
    eq.bandHighHz = std::min(kEqBandHighHz, 0.8 * eq.fadeHighHz);
    const SmoothedPower smoothed(power, powerRate);

    double lowest = 0.0, highest = 0.0;
    std::size_t inBand = 0;
    for (double hz = kLowestCurveHz; hz <= eq.fadeHighHz; hz *= std::pow(2.0, 1.0 / kCurveStepsPerOctave))
    {
        const double db = powerDb(smoothed.at(hz));
        eq.frequencyHz.push_back(hz);
        eq.beforeDb.push_back(db);
        if (hz < eq.bandLowHz || hz > eq.bandHighHz)
            continue;
        // The first in-band point seeds both extremes.
        lowest = inBand == 0 ? db : std::min(lowest, db);
        highest = inBand == 0 ? db : std::max(highest, db);
        ++inBand;
    }
    // In either case the reference is 0 and the filter is designed from a flat magnitude.
    if (inBand == 0)
        eq.unchanged = "no band below the Nyquist frequency";
    else if (std::all_of(power.begin(), power.end(), [](double p) { return p == 0.0; }))
        eq.unchanged = "the set is silent";
    // The midpoint centres the corrections: in-band extremes of -10 and +4 dB give a reference of
    // -3 and wanted corrections of +7 and -7 dB.
    eq.referenceDb = eq.unchanged != nullptr ? 0.0 : (lowest + highest) / 2.0;
    eq.filter = correctionFilter(smoothed, setRate, std::max<std::size_t>(taps, 1), eq);

    // The extremes start at 0, so the reported range always includes 0 dB.
    eq.lowestDb = eq.highestDb = 0.0;
    for (std::size_t i = 0; i < eq.frequencyHz.size(); ++i)
    {
        const auto [db, degrees] = responseAt(eq.filter, eq.frequencyHz[i], setRate);
        eq.correctionDb.push_back(db);
        eq.phaseDegrees.push_back(degrees);
        // The curve is made relative to the reference. afterDb adds the filter's achieved response
        // rather than the wanted one, so the effects of windowing and truncation show in it.
        eq.beforeDb[i] = eq.unchanged != nullptr ? 0.0 : eq.beforeDb[i] - eq.referenceDb;
        eq.afterDb.push_back(eq.beforeDb[i] + db);
        if (eq.frequencyHz[i] >= eq.bandLowHz && eq.frequencyHz[i] <= eq.bandHighHz)
        {
            eq.lowestDb = std::min(eq.lowestDb, db);
            eq.highestDb = std::max(eq.highestDb, db);
        }
    }
    return eq;
}

std::string equalizationSummary(const DiffuseFieldEq& eq)
{
    return formatString("correction %+.1f to %+.1f dB from %g to %g Hz", eq.lowestDb, eq.highestDb, eq.bandLowHz,
                        eq.bandHighHz)
           + (eq.limited ? formatString(", limited to +-%g dB", kEqLimitDb) : std::string());
}

std::size_t applyEqualization(const std::vector<float>& filter, float* responses, std::size_t count,
                              std::size_t length)
{
    // A transform of at least twice the length holds the full linear convolution of a response
    // with a filter cut to that length, so no wrap-around reaches the first length samples that
    // are kept.
    const std::size_t wanted = std::min<std::size_t>(2 * length, std::size_t(1) << 30);
    const std::int32_t n = std::max<std::int32_t>(4, nextPowerOfTwo(static_cast<std::int32_t>(wanted)));
    const auto size = static_cast<std::size_t>(n);
    const auto plan = fft_create(n);
    std::vector<float> h(size, 0.0f), x(size);
    std::copy_n(filter.begin(), std::min(filter.size(), length), h.begin());
    fft_forward(*plan, h.data());
    for (std::size_t i = 0; i < count; ++i)
    {
        float* response = responses + i * length;
        if (std::all_of(response, response + length, [](float v) { return v == 0.0f; }))
            continue;  // silent stays silent
        std::fill(std::copy(response, response + length, x.begin()), x.end(), 0.0f);
        fft_forward(*plan, x.data());
        multiplySpectra(x.data(), h.data(), size);
        fft_inverse(*plan, x.data());
        std::copy_n(x.begin(), length, response);
        // Returns the index of the first response that came out non-finite, after it has been
        // overwritten; it returns count when all are finite.
        if (!std::all_of(response, response + length, [](float v) { return std::isfinite(v); }))
            return i;
    }
    return count;
}

std::string diffuseFieldCurvePath(const std::string& basePath)
{
    return basePath + ".diffuse-field.frd";
}

std::string diffuseFieldCurveText(const DiffuseFieldEq& eq, const std::string& setPath)
{
    // With no separator, npos + 1 wraps to 0 and the whole path is kept.
    const std::string name = setPath.substr(setPath.find_last_of("/\\") + 1);
    std::string out = "* Diffuse-field response removed from the HRTF set " + name + " (Quillon)\n";
    out += formatString("* smoothed over 1/%.0f octave, held within +-%g dB, full from %g to %g Hz, 0 dB below %g "
                        "and above %g Hz\n",
                        1.0 / kEqSmoothingOctaves, kEqLimitDb, eq.bandLowHz, eq.bandHighHz, kEqFadeLowHz,
                        eq.fadeHighHz);
    out += "* apply it to undo the equalisation, its inverse to equalise alike\n";
    out += "* frequency (Hz), magnitude (dB), phase (degrees)\n";
    for (std::size_t i = 0; i < eq.frequencyHz.size(); ++i)
        out += formatString("%.2f %.3f %.2f\n", eq.frequencyHz[i], -eq.correctionDb[i], -eq.phaseDegrees[i]);
    return out;
}

const char* const kDiffuseFieldPartialCode = "diffuse-field-partial";

std::string diffuseFieldPartialText(const SolidAngles& angles)
{
    // Fewer than three directions on a ring get a plain mean; the two format arguments set the
    // singular or plural wording.
    if (angles.ring && angles.weight.size() < 3)
        return formatString("the set holds %zu direction%s, which cover%s no part of the sphere: the diffuse field "
                            "is their plain mean",
                            angles.weight.size(), angles.weight.size() == 1 ? "" : "s",
                            angles.weight.size() == 1 ? "s" : "");
    if (angles.ring)
        return "the directions lie on one ring, which covers no part of the sphere: the diffuse field is their "
               "mean along it, each weighted by its share of the ring";
    return formatString("the diffuse field is averaged over the %.0f %% of the sphere measured; the gaps "
                        "(%.0f %%) span elevations %.0f to %.0f degrees",
                        angles.coveredShare * 100.0, (1.0 - angles.coveredShare) * 100.0, angles.gapLowest,
                        angles.gapHighest);
}
