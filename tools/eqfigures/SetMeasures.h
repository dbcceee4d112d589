#pragma once

// Measures of HRTF sets as written (data file and header), for the figures of
// the diffuse-field equalisation and its tests: the set's own diffuse-field
// response, weighted by the solid angles of its grid, and how the interaural
// differences of two sets of the same grid compare. Independent of the
// converter's own average, so that each checks the other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace eqfigures
{

struct WrittenSet
{
    double rate = 0.0;
    std::vector<std::int32_t> elevs, numAz;
    std::size_t length = 0;   // samples per response
    std::vector<float> itds;  // per HRTF; empty without
    std::vector<float> data;  // per HRTF: left, then right

    std::size_t count() const { return length == 0 ? 0 : data.size() / (2 * length); }
    const float* ear(std::size_t hrtf, std::size_t receiver) const { return data.data() + (hrtf * 2 + receiver) * length; }
};

// The set at dataPath (its header at dataPath + ".txt"); std::runtime_error
// when either cannot be read as a set.
WrittenSet readWrittenSet(const std::string& dataPath);

// Per HRTF its solid angle: its ring's band split evenly among the ring's
// azimuths. The bands meet halfway between ring elevations; the lowest and
// highest reach half their step beyond their ring (at most to a pole), so a
// set whose lowest ring is -40 covers from -45 and nothing below.
std::vector<double> ringSolidAngles(const WrittenSet& set);

// Frequencies from lowHz to highHz, stepsPerOctave to the octave.
std::vector<double> logFrequencies(double lowHz, double highHz, double stepsPerOctave);

// The set's diffuse-field response in dB at each frequency: the power of
// both ears averaged with ringSolidAngles, then over a third of an octave
// centred on the frequency.
std::vector<double> diffuseFieldDb(const WrittenSet& set, const std::vector<double>& hz);

// A curve's mean and its lowest and highest values about the mean.
struct Spread
{
    double mean = 0.0, lowest = 0.0, highest = 0.0;
    double span() const { return highest - lowest; }
};
Spread spreadOf(const std::vector<double>& db);

// Per HRTF: the RMS over the transform's bins from lowHz to highHz of the
// change of the interaural level difference from a to b (same grid).
std::vector<double> ildChangeRms(const WrittenSet& a, const WrittenSet& b, double lowHz, double highHz);

// The largest change of any ear's response from a to b (same grid) beyond a
// gain of gainDb, each smoothed over a third of an octave, at the
// frequencies hz (dB).
double largestSmoothedChangeDb(const WrittenSet& a, const WrittenSet& b, const std::vector<double>& hz,
                               double gainDb = 0.0);

// What is left of a colouring added to every response of a head: the
// largest difference of the coloured head from the plain one before and
// after both were equalised, in their diffuse fields and in any response
// (each smoothed over a third of an octave, at the frequencies hz). The
// equalisation sets each head's level anew, so after it the two differ by
// a gain (their diffuse fields' mean difference), which is set aside.
struct ColouringLeft
{
    double gainDb = 0.0;
    double diffuseBefore = 0.0, diffuseAfter = 0.0;
    double anyResponseBefore = 0.0, anyResponseAfter = 0.0;
};
ColouringLeft colouringLeft(const WrittenSet& plain, const WrittenSet& coloured, const WrittenSet& plainEq,
                            const WrittenSet& colouredEq, const std::vector<double>& hz);

// The largest change of the ITDs from a to b: the header's when both store
// them, else estimated from the responses (excess-phase slope, 500 to 2000 Hz).
double largestItdChange(const WrittenSet& a, const WrittenSet& b);

} // namespace eqfigures
