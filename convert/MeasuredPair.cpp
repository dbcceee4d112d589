/*
 * Builds one measurement's left and right responses at the stored length and treats them. When the
 * treatment does not carry ITDs itself, placePair shifts each ear by its delay above the file's
 * smallest. treatMeasurement treats the pair, returns ears that arrived all zero to zero, and
 * reports whether every result is finite.
 */
#include "convert/MeasuredPair.h"

#include <algorithm>
#include <cmath>

namespace
{
// samples of source from index shift of out, which becomes length long
// (shift + samples at most), zero elsewhere.
void placeResponse(const float* source, std::size_t samples, std::size_t shift, std::size_t length,
                   std::vector<float>& out)
{
    // With length 8, shift 2 and samples 4, out holds two zeros, the four samples, then two zeros.
    out.resize(length);
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(shift), 0.0f);
    std::copy(source, source + samples, out.begin() + static_cast<std::ptrdiff_t>(shift));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(shift + samples), out.end(), 0.0f);
}
} // namespace

void placePair(const FileConversion& c, std::size_t m, std::vector<float>& left, std::vector<float>& right)
{
    const auto length = static_cast<std::size_t>(c.length);
    const auto samples = c.rate.samplesOut;
    // When the treatment carries ITDs, both ears start at index 0 and the delays reach it through
    // pairSettings instead.
    const bool carryDelays = !c.treatment.carriesItds();
    placeResponse(c.responses.of(m, 0), samples, carryDelays ? delayShift(c.delays.of(m, 0), c.delays.lowest) : 0,
                  length, left);
    placeResponse(c.responses.of(m, 1), samples, carryDelays ? delayShift(c.delays.of(m, 1), c.delays.lowest) : 0,
                  length, right);
}

PairSettings pairSettings(const FileConversion& c, std::size_t m)
{
    PairSettings settings;
    // The treatment works at the output rate, not the file's.
    settings.samplingRate = static_cast<float>(c.rate.to);
    settings.thresholdDb = static_cast<float>(c.cropThresh);
    settings.delayLeft = c.delays.of(m, 0);
    settings.delayRight = c.delays.of(m, 1);
    return settings;
}

bool allZero(const std::vector<float>& values)
{
    // Since -0.0f compares equal to 0.0f, negative zeros count as silent too.
    return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

bool allFinite(const std::vector<float>& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool treatMeasurement(const FileConversion& c, std::int32_t m, std::vector<float>& left, std::vector<float>& right,
                      float& itd)
{
    const auto measurement = static_cast<std::size_t>(m);
    placePair(c, measurement, left, right);
    // Silence is judged before treating, because the treatment may turn zeros into something else.
    const bool silentLeft = allZero(left), silentRight = allZero(right);
    itd = c.treatment.treat(left, right, pairSettings(c, measurement));
    // An ear that holds nothing is stored as nothing, whatever the treatment:
    // minimum phase would make it an impulse at the floor of its log magnitude.
    if (silentLeft)
        std::fill(left.begin(), left.end(), 0.0f);
    if (silentRight)
        std::fill(right.begin(), right.end(), 0.0f);
    // The ITD is checked as well as the samples, so a pair is accepted only when all three results
    // are finite.
    return allFinite(left) && allFinite(right) && std::isfinite(itd);
}
