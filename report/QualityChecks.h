#pragma once

// Checks of a converted set for what a listener would hear as wrong: ears
// exchanged, directions filled from far-away measurements, interaural delays
// no head produces, silent ears, levels far above full scale. Pure functions
// over the conversion's own figures; each finding is one warning with a
// stable code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Warning
{
    std::string code;  // "receivers-swapped", "coverage-gap", ...
    std::string text;  // one line, without the "warning: " prefix and the line end
};

// What the checks look at, per target in HRTF order (ring by ring, azimuth
// index ascending).
struct TargetFigures
{
    float spacing = 0.0f;               // the grid's target spacing, degrees
    std::vector<std::int32_t> elevs;    // ring elevations, degrees
    std::vector<std::int32_t> numAz;    // azimuths per ring
    std::vector<double> azimuth;        // degrees
    std::vector<std::int32_t> measurement;  // index of the measurement it holds
    std::vector<double> errorDegrees;   // true angle to that measurement
    // Interaural lag of the pair it holds, in microseconds, positive when the
    // left ear hears later: the set's ITD, or (lagsAreOnsets) the difference
    // of the two responses' onsets when the set stores none.
    std::vector<double> lagMicroseconds;
    bool lagsAreOnsets = false;
    // Where its measurement lies across the head: the sine of the lateral
    // angle, cos(elevation) * sin(azimuth), +1 fully left, -1 fully right.
    std::vector<double> lateral;
    // Interpolated sets only: per target, whether it holds its nearest
    // measurement alone, lying in a gap of the measured directions (in no
    // triangle or a triangle wider than gapRadiusDegrees); every target when
    // the directions span no triangle (triangulated false).
    std::vector<std::uint8_t> heldNearest;
    bool triangulated = true;
    double gapRadiusDegrees = 0.0;
    double samplingRate = 0.0;          // hertz; 0 when unknown (not judged)
    double itdBandHighHz = 0.0;         // top of the band the ITD is estimated in
};

// The true angle between two points of the unit sphere a chord apart.
double chordToDegrees(double chord);

// Thresholds (see each check).
constexpr double kLateralMinimum = 0.5;            // |lateral| from 30 degrees off the median plane
// Smaller lags say nothing about the sign: a set without interaural delay
// gives minimum-phase estimates scattered up to about 125 us.
constexpr double kDecidedLagMicroseconds = 150.0;
constexpr double kSwappedShare = 0.5;              // exceeded on each side: a majority vote
// ... and over both sides together: a clear majority. The crop treatment's
// onsets of a quiet far ear in noise leave a swapped set near 60 %, a set
// without interaural delay hovers at chance.
constexpr double kSwappedClearShare = 0.55;
constexpr std::size_t kSwappedMinimumTargets = 4;
constexpr double kItdLimitMicroseconds = 1000.0;
constexpr double kItdJumpMicroseconds = 250.0;
constexpr double kItdJumpPerDegree = 12.0;         // microseconds per degree of target spacing
constexpr float kPeakLimit = 4.0f;                 // 12 dB above full scale
// itd-missing: targets at least 60 degrees off the median plane, at least
// this many of them, and the median of their |lag| below the limit.
constexpr double kItdMissingLateral = 0.866;
constexpr std::size_t kItdMissingMinimumTargets = 4;
// A typical lag at the sides too small to decide a sign: no delay at all.
constexpr double kItdMissingMicroseconds = kDecidedLagMicroseconds;
// Onsets stand in for ITDs 10 dB below each response's peak: some measured
// sets carry noise ahead of the arrival only 15 dB below the far ear's peak.
constexpr float kOnsetThresholdDb = 10.0f;

// receivers-swapped: over the lateral targets (|lateral| >= kLateralMinimum)
// whose lag is at least kDecidedLagMicroseconds, those on the left should
// have the left ear earlier (negative lag) and those on the right the right
// ear earlier. Fires when at least kSwappedMinimumTargets are decided and on
// each side that has decided targets more than kSwappedShare, and of all
// decided more than kSwappedClearShare, have the other sign. A vote, not
// unanimity: cropped onsets of a quiet far ear can land in the noise ahead of
// its arrival and give a third of the targets either sign.
bool checkReceiversSwapped(const TargetFigures& f, std::vector<Warning>& warnings);

// itd-missing: the median |lag| over the targets at least 60 degrees off the
// median plane (|lateral| >= kItdMissingLateral, at least
// kItdMissingMinimumTargets of them) is below kItdMissingMicroseconds. A head
// of 7 cm radius already gives about 390 us there (Woodworth), a common one
// 600 to 800 us at the side, and the worst real estimate seen, cropping at
// 20 dB into a far ear's noise, still 250 us; a set stored time-aligned
// without its delays gives a median near 30 us, single minimum-phase
// estimates up to about 125 us. The median ignores the few that stray.
bool checkItdMissing(const TargetFigures& f, std::vector<Warning>& warnings);

// rate-low-for-itd: the Nyquist frequency lies below the top of the ITD band
// (itdBandHighHz): the minimum-phase estimate has no band to measure and
// gives 0, and the set carries hardly any of the cues of direction.
bool checkRateForItd(const TargetFigures& f, std::vector<Warning>& warnings);

// coverage-gap: targets whose measurement lies more than the target spacing
// away, grouped by ring with the count and the largest angle.
bool checkCoverageGap(const TargetFigures& f, std::vector<Warning>& warnings);

// interpolation-gap: targets of an interpolated set that hold their nearest
// measurement (heldNearest), grouped by ring with the count and the largest
// angle to that measurement.
bool checkInterpolationGap(const TargetFigures& f, std::vector<Warning>& warnings);

// itd-implausible, over the set's ITDs (not onsets, which only estimate the
// delays the stored responses carry): a lag beyond kItdLimitMicroseconds (a large human head
// gives about 800), or one between neighbouring azimuths of a ring (the ring
// closed) beyond max(kItdJumpMicroseconds, kItdJumpPerDegree * spacing). The
// steepest change a spherical head of 10 cm radius makes is about 10 us per
// degree of azimuth, so a correct set stays well inside the limit; an exchanged
// pair or a failed estimate jumps by hundreds.
bool checkItdPlausible(const TargetFigures& f, std::vector<Warning>& warnings);

// response-silent and level-high, over the stored responses: count HRTFs of
// 2 * length floats each (left ear, then right). An ear whose response is all
// zeros plays nothing; a peak beyond kPeakLimit clips in any player.
bool checkResponses(const TargetFigures& f, const float* responses, std::size_t count, std::size_t length,
                    std::vector<Warning>& warnings);

// Onset difference (left minus right) of each stored pair, in samples, by the
// crop treatment's onset rule at kOnsetThresholdDb below each peak.
std::vector<std::int32_t> onsetDifferences(const float* responses, std::size_t count, std::size_t length);

// Every check in the order above.
std::vector<Warning> checkConversion(const TargetFigures& f, const float* responses, std::size_t count,
                                     std::size_t length);
