#pragma once

// The level of a set as written: left as treated, or scaled so that sets of
// different databases play alike and none clips.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Position;

// The settings file stores, and a job passes, the normalisation as its
// integer value; any other integer means none.
enum class Normalization : std::int32_t
{
    none = 0,    // as treated
    peak = 1,    // the largest sample of the set to kPeakDbfs
    frontal = 2  // the frontal pair's RMS to kFrontalRmsDbfs, the peak kept at or below kPeakDbfs
};

inline constexpr Normalization kAllNormalizations[] = { Normalization::none, Normalization::peak,
                                                        Normalization::frontal };

constexpr double kPeakDbfs = -1.0;
constexpr double kFrontalRmsDbfs = -12.0;
// The most a normalisation raises a set. Measured sets peak within some
// 40 dB of full scale however they were stored; a set that would need more
// than this holds little but rounding residue or near-silence, which a raise
// would turn into a loud set of noise (an all-zero set made minimum phase
// once became unit impulses at 239 dB).
constexpr double kLargestRaiseDb = 60.0;

Normalization normalizationOf(std::int32_t stored);

// "none", "peak" or "frontal".
const char* normalizationName(Normalization normalization);

// The normalisation called name (one of normalizationName's); false for any other name.
bool parseNormalization(const std::string& name, Normalization& normalization);

struct LevelChange
{
    bool silent = false;       // nothing to scale: the set holds only zeros
    bool tooLow = false;       // left as treated: neededDb is above kLargestRaiseDb
    bool peakLimited = false;  // frontal: the peak bound set the gain
    double gainDb = 0.0;       // the gain to apply (0 when silent or tooLow)
    double neededDb = 0.0;     // tooLow: the gain the normalisation asked for
    double peakDbfs = 0.0;     // the set's largest sample before the gain (not when silent)
    double frontalRmsDbfs = 0.0;  // frontal: the pair's RMS with the gain
};

// The status line and the warning of a set left as treated because it
// would need a raise beyond kLargestRaiseDb (change.tooLow); no line ends.
std::string levelTooLowLine(const LevelChange& change);
extern const char* const kLevelTooLowCode;
std::string levelTooLowWarning(const LevelChange& change);

// The target nearest to the front (elevation 0, azimuth 0; on every grid with
// a horizontal ring that target itself), the lowest of equals.
std::size_t frontalTarget(const std::vector<Position>& targets);

// The RMS of a pair as a filter (white noise through it): the square root of
// the mean of the two ears' energies, so that it does not depend on the
// stored length.
double pairRms(const float* left, const float* right, std::size_t length);

// The gain that normalization asks of count HRTFs of left and right length
// samples each (HRTF k at responses + k * 2 * length); frontal is the HRTF of
// the frontal pair. Not for Normalization::none.
LevelChange planLevel(Normalization normalization, const float* responses, std::size_t count, std::size_t length,
                      std::size_t frontal);

// Every sample times the gain (in double, rounded once to float).
void applyGain(float* samples, std::size_t count, double gainDb);
