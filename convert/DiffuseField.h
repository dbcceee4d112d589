#pragma once

// Diffuse-field equalisation: the power average of every measured response
// (both ears, each direction weighted by its solid angle) holds what does not
// depend on direction (microphones, loudspeaker, ear canal, room EQ). Its
// smoothed inverse, limited and faded out at the band's ends, becomes one
// minimum-phase filter applied alike to both ears of every stored response,
// so that interaural level and time differences stay as they were.

#include "convert/SolidAngles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The settings file stores, and a job passes, the equalisation as its
// integer value; any other integer means none.
enum class Equalization : std::int32_t
{
    none = 0,
    diffuse = 1
};

Equalization equalizationOf(std::int32_t stored);
// "none" or "diffuse".
const char* equalizationName(Equalization equalization);
// The equalisation called name (one of equalizationName's); false for any other.
bool parseEqualization(const std::string& name, Equalization& equalization);

// The correction: full from kEqBandLowHz to kEqBandHighHz, faded (raised
// cosine over log frequency) to 0 dB at kEqFadeLowHz and kEqFadeHighHz, held
// within +-kEqLimitDb, after smoothing the response over kEqSmoothingOctaves.
// Below 200 Hz a head changes little and the measuring loudspeakers fall
// off; above 16 kHz the sets differ by measurement more than by head. A
// lower rate moves the top ends down (see designEqualization).
constexpr double kEqBandLowHz = 200.0;
constexpr double kEqBandHighHz = 16000.0;
constexpr double kEqFadeLowHz = 100.0;
constexpr double kEqFadeHighHz = 20000.0;
constexpr double kEqLimitDb = 12.0;
constexpr double kEqSmoothingOctaves = 1.0 / 3.0;

// The weighted mean of |H|^2 over measurements and both ears, taken one
// block of measurements at a time as they are read.
class DiffuseFieldAverage
{
public:
    // Measurement m weighs weights[m]; responses of samples each at samplingRate.
    void start(std::vector<double> weights, std::size_t samples, double samplingRate);
    bool started() const { return !weight.empty(); }
    // count measurements from first on, each its left then its right
    // response of samples values.
    void add(std::size_t first, std::size_t count, const float* values);

    double samplingRate() const { return rate; }
    // Bins 0 .. size / 2 of the transform size: the weighted mean power.
    std::vector<double> power() const;

private:
    std::vector<double> weight;
    std::size_t samples = 0;
    double rate = 0.0;
    std::int32_t size = 0;
    std::vector<double> sum;
    double weightAdded = 0.0;
};

struct DiffuseFieldEq
{
    // Why the filter passes everything unchanged ("the set is silent", or
    // the rate leaves no band); nullptr when it corrects.
    const char* unchanged = nullptr;
    double bandLowHz = kEqBandLowHz, bandHighHz = 0.0;  // the full correction's band at these rates
    double fadeHighHz = 0.0;
    // Midway between the smoothed response's lowest and highest level in the
    // band: the limit then holds back as much boost as cut, and a response
    // spanning up to twice the limit is corrected whole (measured sets span
    // some 5 to 25 dB).
    double referenceDb = 0.0;
    bool limited = false;        // the limit held the correction somewhere in the band
    double lowestDb = 0.0, highestDb = 0.0;  // the correction realised over the band
    std::vector<float> filter;   // minimum phase, as many taps as the stored responses

    // On log-spaced frequencies (1/24 octave) from 20 Hz: the smoothed
    // response relative to referenceDb before and after, the correction
    // realised by the filter and its phase.
    std::vector<double> frequencyHz, beforeDb, afterDb, correctionDb, phaseDegrees;
};

// The correction of the mean power (bins 0 .. n/2 of an n-point transform at
// powerRate) for a set at setRate of responses taps long. The band ends no
// higher than 0.8 of the fade's top, which ends at the lower Nyquist
// frequency of the two rates.
DiffuseFieldEq designEqualization(const std::vector<double>& power, double powerRate, double setRate,
                                  std::size_t taps);

// "correction -10.7 to +10.8 dB from 200 to 16000 Hz", with ", limited to
// +-12 dB" when the limit held it.
std::string equalizationSummary(const DiffuseFieldEq& eq);

// count responses of length samples each, filtered and cut to length (the
// filter is as long: the tail beyond is dropped). Silent responses stay
// silent. The index of the first response with a value that is not finite,
// or count.
std::size_t applyEqualization(const std::vector<float>& filter, float* responses, std::size_t count,
                              std::size_t length);

// basePath + ".diffuse-field.frd": never ".txt", which the spatialiser reads
// as a set's header.
std::string diffuseFieldCurvePath(const std::string& basePath);

// The removed response as headphone-EQ tools import it: a few "*" comment
// lines (naming the set at setPath), then "frequency magnitude phase" (Hz,
// dB, degrees) a line.
std::string diffuseFieldCurveText(const DiffuseFieldEq& eq, const std::string& setPath);

// The warning of an average over part of the sphere only (angles.partial()):
// which part, one line without its end.
extern const char* const kDiffuseFieldPartialCode;
std::string diffuseFieldPartialText(const SolidAngles& angles);
