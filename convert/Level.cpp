/*
 * Measures a set's largest sample and, for frontal normalisation, the RMS of the pair nearest the
 * front, and turns them into one gain in dB that applyGain puts on every sample. planLevel first
 * derives the gain that brings the peak to kPeakDbfs. For frontal it lowers that to the RMS gain
 * when the RMS gain is smaller. Any result above kLargestRaiseDb is withheld. The name and integer
 * conversions keep the stored setting and the parsed names on the same three values.
 */
#include "convert/Level.h"

#include "convert/ParseByName.h"
#include "convert/SourcePositions.h"
#include "convert/TargetGrid.h"
#include "messages/FormatString.h"

#include <algorithm>
#include <cmath>

namespace
{
double decibels(double ratio)
{
    // An amplitude ratio: 0.5 gives about -6.02 dB. A zero ratio would give minus infinity, so
    // callers pass only nonzero values.
    return 20.0 * std::log10(ratio);
}

double linear(double db)
{
    return std::pow(10.0, db / 20.0);
}
} // namespace

Normalization normalizationOf(std::int32_t stored)
{
    // An integer matching no value, such as 7, falls through to none.
    for (const Normalization normalization : kAllNormalizations)
        if (stored == static_cast<std::int32_t>(normalization))
            return normalization;
    return Normalization::none;
}

const char* normalizationName(Normalization normalization)
{
    switch (normalization)
    {
    case Normalization::peak:
        return "peak";
    case Normalization::frontal:
        return "frontal";
    case Normalization::none:
        break;
    }
    return "none";
}

bool parseNormalization(const std::string& name, Normalization& normalization)
{
    return parseByName(name, kAllNormalizations, normalizationName, normalization);
}

double pairRms(const float* left, const float* right, std::size_t length)
{
    double energy = 0.0;
    for (std::size_t n = 0; n < length; ++n)
        energy += static_cast<double>(left[n]) * left[n] + static_cast<double>(right[n]) * right[n];
    return std::sqrt(energy / 2.0);
}

LevelChange planLevel(Normalization normalization, const float* responses, std::size_t count, std::size_t length,
                      std::size_t frontal)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count * 2 * length; ++i)
        peak = std::max(peak, std::fabs(responses[i]));
    LevelChange change;
    // An all-zero set gets no gain, and peakDbfs stays 0.
    if (peak == 0.0f)
    {
        change.silent = true;
        return change;
    }
    change.peakDbfs = decibels(peak);
    // A peak of 0.25 is about -12.04 dBFS, which asks for about +11.04 dB to reach -1 dBFS.
    const double peakGainDb = kPeakDbfs - change.peakDbfs;
    change.gainDb = peakGainDb;
    if (normalization == Normalization::frontal)
    {
        const float* pair = responses + frontal * 2 * length;
        const double rms = pairRms(pair, pair + length, length);
        // A silent frontal pair asks for any gain: the peak bound decides.
        const double rmsGainDb = rms > 0.0 ? kFrontalRmsDbfs - decibels(rms) : peakGainDb;
        // A peak at -1.5 dBFS allows 0.5 dB, while a frontal RMS at -20 dBFS asks for 8 dB. The
        // gain becomes 0.5 dB, peakLimited is set, and the frontal RMS ends at -19.5 dBFS.
        change.peakLimited = rms == 0.0 || peakGainDb < rmsGainDb;
        change.gainDb = std::min(rmsGainDb, peakGainDb);
        change.frontalRmsDbfs = rms > 0.0 ? decibels(rms) + change.gainDb : -HUGE_VAL;
    }
    // A peak at -70 dBFS asks for +69 dB, which is above 60: tooLow is set, neededDb is 69 and the
    // gain is 0.
    if (change.gainDb > kLargestRaiseDb)
    {
        change.tooLow = true;
        change.neededDb = change.gainDb;
        change.gainDb = 0.0;
    }
    return change;
}

std::string levelTooLowLine(const LevelChange& change)
{
    return formatString("level not normalized: a gain of %.2f dB would be needed, more than %g dB", change.neededDb,
                        kLargestRaiseDb);
}

const char* const kLevelTooLowCode = "level-too-low";

std::string levelTooLowWarning(const LevelChange& change)
{
    return formatString("the largest sample lies at %.1f dBFS; normalizing would need a gain of %.2f dB, more than "
                        "%g dB, so the set is left as treated: it holds little but near-silence",
                        change.peakDbfs, change.neededDb, kLargestRaiseDb);
}

std::size_t frontalTarget(const std::vector<Position>& targets)
{
    const UnitVector front = unitVector(0.0, 0.0, 1.0);
    std::size_t nearest = 0;
    // The dot product of two unit vectors is never below -1, so the first target always replaces
    // -2. The strict comparison keeps the lowest index among equals. An empty list returns 0.
    double closest = -2.0;
    for (std::size_t k = 0; k < targets.size(); ++k)
    {
        const UnitVector v = unitVector(targets[k].elevation, targets[k].azimuth, 1.0);
        const double alignment = v.x * front.x + v.y * front.y + v.z * front.z;
        if (alignment > closest)
        {
            closest = alignment;
            nearest = k;
        }
    }
    return nearest;
}

void applyGain(float* samples, std::size_t count, double gainDb)
{
    // The gain is converted once: -6 dB is about 0.501.
    const double gain = linear(gainDb);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(samples[i] * gain);
}
