/*
 * Inspects the figures and responses of a finished conversion and collects Warning entries, each
 * an identifier and one line sized to fit one sink message. checkConversion runs the checks in a
 * fixed order on the same TargetFigures; each appends zero, one or, for checkItdPlausible, up to
 * two warnings and returns whether it added any. Targets are laid out ring by ring, so ringStarts
 * turns numAz into each ring's first target index. The per-target vectors lateral,
 * lagMicroseconds, errorDegrees, azimuth and measurement are read at those indices.
 */
#include "report/QualityChecks.h"

#include "messages/FormatString.h"
#include "dsp/crop.h"
#include "dsp/pi.h"

#include <algorithm>
#include <functional>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// A warning line must fit one message of the sink with its prefix and line end.
constexpr std::size_t kMaxText = 230;

// items joined by ", " after head, as many as fit; the rest counted.
std::string listWithin(const std::string& head, const std::vector<std::string>& items, const char* restFormat)
{
    std::string text = head;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        // rest counts this item and all after it, since none of them would be shown.
        const std::string rest = formatString(restFormat, static_cast<int>(items.size() - i));
        const std::string next = (i == 0 ? "" : ", ") + items[i];
        const bool last = i + 1 == items.size();
        // The last item needs no room for the rest note. Example: a 200-byte head and three
        // 12-byte items: the first fits (200 + 12 + 18 for ", and 3 more rings" = 230); the second
        // does not (212 + 14 + 18 > 230), so the text ends ", and 2 more rings".
        if (text.size() + next.size() + (last ? 0 : rest.size()) > kMaxText)
            return text + rest;
        text += next;
    }
    return text;
}

struct RingIndex
{
    std::size_t ring;
    std::size_t first;  // target index of the ring's azimuth 0
};

std::vector<RingIndex> ringStarts(const TargetFigures& f)
{
    std::vector<RingIndex> rings;
    std::size_t k = 0;
    // Rings beyond the shorter of elevs and numAz are left out.
    for (std::size_t r = 0; r < f.elevs.size() && r < f.numAz.size(); ++r)
    {
        rings.push_back({ r, k });
        // A negative count adds no targets, the same clamp that targetCount and ringsWith apply,
        // so their indices agree.
        k += static_cast<std::size_t>(std::max<std::int32_t>(f.numAz[r], 0));
    }
    return rings;
}

std::size_t targetCount(const TargetFigures& f)
{
    std::size_t n = 0;
    for (std::int32_t count : f.numAz)
        n += static_cast<std::size_t>(std::max<std::int32_t>(count, 0));
    return n;
}

const char* lagName(const TargetFigures& f)
{
    // The figures' lags are either onset differences or ITDs, and each message names which.
    return f.lagsAreOnsets ? "onset difference" : "ITD";
}
} // namespace

// The angle a chord of the unit circle subtends, 2·asin(c/2), with the half-chord clamped to [0,
// 1]: a chord of 1 gives 60 degrees and a chord of 2 gives 180.
double chordToDegrees(double chord)
{
    const double half = std::min(std::max(chord / 2.0, 0.0), 1.0);
    return 2.0 * std::asin(half) * 180.0 / kPi;
}

bool checkReceiversSwapped(const TargetFigures& f, std::vector<Warning>& warnings)
{
    // Only targets present in both lag and lateral are judged.
    const std::size_t n = std::min(f.lagMicroseconds.size(), f.lateral.size());
    std::size_t decided[2] = { 0, 0 };  // left, right
    std::size_t reversed[2] = { 0, 0 };
    for (std::size_t k = 0; k < n; ++k)
    {
        const double lateral = f.lateral[k];
        const double lag = f.lagMicroseconds[k];
        // Targets too near the median plane, or with a lag too small to tell a side, are skipped;
        // the negated >= also skips a NaN lag.
        if (std::fabs(lateral) < kLateralMinimum || !(std::fabs(lag) >= kDecidedLagMicroseconds))
            continue;
        // Positive lateral counts as the left side, index 0.
        const int side = lateral > 0.0 ? 0 : 1;
        ++decided[side];
        // On the left the left ear is nearer: it should hear first (lag < 0).
        if ((side == 0) == (lag > 0.0))
            ++reversed[side];
    }
    const std::size_t total = decided[0] + decided[1];
    if (total < kSwappedMinimumTargets)
        return false;
    // Every side that has decided targets must be reversed beyond kSwappedShare, and both together
    // beyond kSwappedClearShare; a side with none does not veto.
    for (int side = 0; side < 2; ++side)
        if (decided[side] != 0 && !(static_cast<double>(reversed[side]) > kSwappedShare * static_cast<double>(decided[side])))
            return false;
    if (!(static_cast<double>(reversed[0] + reversed[1]) > kSwappedClearShare * static_cast<double>(total)))
        return false;
    warnings.push_back({ "receivers-swapped",
                         formatString("the far ear hears first: %s sign reversed on %zu of %zu left and %zu of %zu right "
                                "lateral targets; the two receivers look exchanged",
                                lagName(f), reversed[0], decided[0], reversed[1], decided[1]) });
    return true;
}

bool checkItdMissing(const TargetFigures& f, std::vector<Warning>& warnings)
{
    const std::size_t n = std::min(f.lagMicroseconds.size(), f.lateral.size());
    std::vector<double> lags;
    // Only finite lags of targets at least kItdMissingLateral to the side count, taken as
    // magnitudes.
    for (std::size_t k = 0; k < n; ++k)
        if (std::fabs(f.lateral[k]) >= kItdMissingLateral && std::isfinite(f.lagMicroseconds[k]))
            lags.push_back(std::fabs(f.lagMicroseconds[k]));
    if (lags.size() < kItdMissingMinimumTargets)
        return false;
    const auto middle = lags.begin() + static_cast<std::ptrdiff_t>(lags.size() / 2);
    std::nth_element(lags.begin(), middle, lags.end());
    double median = *middle;
    // For an even count, the largest element below the middle is the other central value and the
    // two are averaged: lags 100, 300, 500 and 700 give (500 + 300) / 2 = 400.
    if (lags.size() % 2 == 0)
        median = (median + *std::max_element(lags.begin(), middle)) / 2.0;
    if (!(median < kItdMissingMicroseconds))
        return false;
    warnings.push_back({ "itd-missing",
                         formatString("the set carries no interaural delay: the median %s of the %zu targets 60 degrees "
                                      "or more to the side is %.0f us where a head gives 400 to 800; the spatialiser "
                                      "will place such sources near the centre",
                                      lagName(f), lags.size(), median) });
    return true;
}

bool checkRateForItd(const TargetFigures& f, std::vector<Warning>& warnings)
{
    // Fires when half the sampling rate lies below f.itdBandHighHz; a rate that is not positive,
    // or a NaN in either value, adds nothing.
    if (!(f.samplingRate > 0.0) || !(f.samplingRate / 2.0 < f.itdBandHighHz))
        return false;
    warnings.push_back({ "rate-low-for-itd",
                         formatString("the sampling rate %g Hz puts the Nyquist frequency below %g Hz, the top of the "
                                      "band the ITD is estimated in: minimum phase gives no ITD",
                                      f.samplingRate, f.itdBandHighHz) });
    return true;
}

namespace
{
// "el E: N of C up to A deg" for each ring holding targets that flagged
// picks, A the largest angle to their measurements; total counts them all.
std::vector<std::string> ringsWith(const TargetFigures& f, const std::function<bool(std::size_t)>& flagged,
                                   std::size_t& total)
{
    std::vector<std::string> items;
    total = 0;
    for (const RingIndex& r : ringStarts(f))
    {
        const auto count = static_cast<std::size_t>(std::max<std::int32_t>(f.numAz[r.ring], 0));
        std::size_t ringFlagged = 0;
        double largest = 0.0;
        // Targets past the end of errorDegrees are not tested, so flagged may index errorDegrees
        // directly.
        for (std::size_t a = 0; a < count && r.first + a < f.errorDegrees.size(); ++a)
            if (flagged(r.first + a))
            {
                ++ringFlagged;
                largest = std::max(largest, f.errorDegrees[r.first + a]);
            }
        if (ringFlagged != 0)
            items.push_back(formatString("el %d: %zu of %zu up to %.1f deg", f.elevs[r.ring], ringFlagged, count, largest));
        total += ringFlagged;
    }
    return items;
}

constexpr const char* kMoreRings = ", and %d more rings";
} // namespace

bool checkCoverageGap(const TargetFigures& f, std::vector<Warning>& warnings)
{
    // A hair above the spacing: a target exactly one step from its measurement is covered.
    const double limit = static_cast<double>(f.spacing) + 1e-6;
    std::size_t far = 0;
    // far counts every flagged target, including those on rings that listWithin leaves out of the
    // text and only counts.
    const std::vector<std::string> items = ringsWith(f, [&f, limit](std::size_t k) { return f.errorDegrees[k] > limit; }, far);
    if (far == 0)
        return false;
    const std::string head = formatString("%zu of %zu targets lie farther than %g degrees from any measurement: ", far,
                                    targetCount(f), static_cast<double>(f.spacing));
    warnings.push_back({ "coverage-gap", listWithin(head, items, kMoreRings) });
    return true;
}

bool checkInterpolationGap(const TargetFigures& f, std::vector<Warning>& warnings)
{
    std::size_t held = 0;
    const std::vector<std::string> items = ringsWith(
        f, [&f](std::size_t k) { return k < f.heldNearest.size() && f.heldNearest[k] != 0; }, held);
    if (held == 0)
        return false;
    const std::string head =
        f.triangulated
            ? formatString("%zu of %zu targets lie in gaps of the measured directions (triangles wider than %.1f "
                           "degrees) and hold their nearest measurement, not interpolated: ",
                           held, targetCount(f), f.gapRadiusDegrees)
            : formatString("the measured directions span no triangle (fewer than four, or all in one plane): all %zu "
                           "targets hold their nearest measurement, not interpolated: ",
                           targetCount(f));
    warnings.push_back({ "interpolation-gap", listWithin(head, items, kMoreRings) });
    return true;
}

bool checkItdPlausible(const TargetFigures& f, std::vector<Warning>& warnings)
{
    const std::vector<double>& lag = f.lagMicroseconds;
    // Onset differences are not judged by these ITD limits.
    if (lag.empty() || f.lagsAreOnsets)
        return false;
    // The allowed jump between neighbours grows with the ring spacing but never drops below
    // kItdJumpMicroseconds.
    const double jumpLimit = std::max(kItdJumpMicroseconds, kItdJumpPerDegree * static_cast<double>(f.spacing));
    std::size_t beyond = 0, jumps = 0;
    double worstLag = 0.0, worstJump = 0.0;
    std::int32_t lagElev = 0, jumpElev = 0;
    double lagAz = 0.0, jumpFrom = 0.0, jumpTo = 0.0;
    for (const RingIndex& r : ringStarts(f))
    {
        const auto count = static_cast<std::size_t>(std::max<std::int32_t>(f.numAz[r.ring], 0));
        // Stops at the first ring whose targets run past lag or azimuth, leaving later rings
        // unchecked.
        if (r.first + count > lag.size() || r.first + count > f.azimuth.size())
            break;
        for (std::size_t a = 0; a < count; ++a)
        {
            const std::size_t k = r.first + a;
            if (!(std::fabs(lag[k]) <= kItdLimitMicroseconds))
            {
                // The first offender, NaN included, seeds the worst; later ones replace it only
                // when larger in magnitude.
                if (beyond++ == 0 || std::fabs(lag[k]) > std::fabs(worstLag))
                    worstLag = lag[k], lagElev = f.elevs[r.ring], lagAz = f.azimuth[k];
            }
            // The ring is closed: its last azimuth neighbours azimuth 0 (a pair only once).
            if (count < 2 || (count == 2 && a == 1))
                continue;
            // Example: with 4 azimuths, a = 3 pairs target 3 with target 0; with 2, only a = 0
            // pairs targets 0 and 1, so that pair is counted once.
            const std::size_t next = r.first + (a + 1) % count;
            const double jump = std::fabs(lag[next] - lag[k]);
            if (!(jump <= jumpLimit))
            {
                if (jumps++ == 0 || jump > worstJump)
                    worstJump = jump, jumpElev = f.elevs[r.ring], jumpFrom = f.azimuth[k], jumpTo = f.azimuth[next];
            }
        }
    }
    if (beyond != 0)
        warnings.push_back({ "itd-implausible",
                             formatString("%zu targets have an %s beyond %g us, no head gives that; the largest is %.0f us "
                                    "at el %d az %g",
                                    beyond, lagName(f), kItdLimitMicroseconds, worstLag, lagElev, lagAz) });
    if (jumps != 0)
        warnings.push_back({ "itd-implausible",
                             formatString("%zu steps between neighbouring azimuths change the %s by more than %g us; the "
                                    "largest is %.0f us on ring el %d between az %g and %g",
                                    jumps, lagName(f), jumpLimit, worstJump, jumpElev, jumpFrom, jumpTo) });
    return beyond != 0 || jumps != 0;
}

namespace
{

// The largest |x[n]| of n < length (0 for none); the responses are finite.
float largestMagnitude(const float* x, std::size_t length)
{
    std::size_t n = 0;
    float largest = 0.0f;
#if defined(__SSE2__)
    // Clearing the sign bit gives |x| for four floats at once. The four lane maxima are reduced
    // after the loop, and the scalar loop takes the remaining zero to three samples, or all of
    // them without SSE2.
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 lanes = _mm_setzero_ps();
    for (; n + 3 < length; n += 4)
        lanes = _mm_max_ps(lanes, _mm_and_ps(_mm_loadu_ps(x + n), magnitudeMask));
    float four[4];
    _mm_storeu_ps(four, lanes);
    largest = std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
#endif
    for (; n < length; ++n)
        largest = std::max(largest, std::fabs(x[n]));
    return largest;
}

} // namespace

bool checkResponses(const TargetFigures& f, const float* responses, std::size_t count, std::size_t length,
                    std::vector<Warning>& warnings)
{
    if (responses == nullptr || length == 0)
        return false;
    std::size_t silentTargets = 0, firstSilent = 0;
    const char* firstEar = "";
    float peak = 0.0f;
    std::size_t peakTarget = 0;
    float earPeak[2] = { 0.0f, 0.0f };
    for (std::size_t k = 0; k < count; ++k)
    {
        // A target that holds the same measurement as the one before holds the
        // same pair. An ear is silent when its largest magnitude is 0; the peak's
        // target is the first whose largest magnitude exceeds every earlier one.
        const bool repeated = k > 0 && k < f.measurement.size() && f.measurement[k] == f.measurement[k - 1];
        for (int ear = 0; ear < 2 && !repeated; ++ear)
        {
            // Each target holds its left then its right response, length samples each, so ear e of
            // target k starts at (2k + e)·length: with length 256, target 3's right ear starts at
            // 1792.
            const float largest = largestMagnitude(responses + (k * 2 + static_cast<std::size_t>(ear)) * length, length);
            earPeak[ear] = largest;
            if (largest > peak)
                peak = largest, peakTarget = k;
        }
        // For a repeated target, earPeak still holds the previous target's ears, so it counts as
        // silent exactly when that one did, without scanning again.
        const bool silent[2] = { earPeak[0] == 0.0f, earPeak[1] == 0.0f };
        // Only the first silent target is remembered, along with which ear or ears are zero.
        if ((silent[0] || silent[1]) && silentTargets++ == 0)
            firstSilent = k, firstEar = silent[0] && silent[1] ? "both ears" : silent[0] ? "left ear" : "right ear";
    }
    const auto measurementOf = [&f](std::size_t k) {
        // Targets without a measurement entry are reported as measurement -1.
        return k < f.measurement.size() ? f.measurement[k] : -1;
    };
    bool fired = false;
    if (silentTargets != 0)
    {
        warnings.push_back({ "response-silent",
                             formatString("%zu of %zu targets have an ear whose response is all zeros; the first is target "
                                    "%zu (%s, measurement %d)",
                                    silentTargets, count, firstSilent, firstEar, measurementOf(firstSilent)) });
        fired = true;
    }
    // peak is the largest magnitude over all targets, so level-high fires at most once; 20·log10
    // gives dB, so a peak of 2 is about 6.0 dB.
    if (peak > kPeakLimit)
    {
        warnings.push_back({ "level-high",
                             formatString("the largest sample is %.3g (%.1f dB above full scale, limit %g) at target %zu "
                                    "(measurement %d); the responses look unnormalised",
                                    static_cast<double>(peak), 20.0 * std::log10(static_cast<double>(peak)),
                                    static_cast<double>(kPeakLimit), peakTarget, measurementOf(peakTarget)) });
        fired = true;
    }
    return fired;
}

std::vector<std::int32_t> onsetDifferences(const float* responses, std::size_t count, std::size_t length)
{
    std::vector<std::int32_t> lags(count, 0);
    const auto n = static_cast<std::int32_t>(length);
    for (std::size_t k = 0; k < count; ++k)
    {
        const float* left = responses + k * 2 * length;
        // Each lag is findOnset of the left response minus that of the right, both searched over
        // length samples at kOnsetThresholdDb; target k's left response begins at 2k·length.
        lags[k] = findOnset(left, n, kOnsetThresholdDb) - findOnset(left + length, n, kOnsetThresholdDb);
    }
    return lags;
}

std::vector<Warning> checkConversion(const TargetFigures& f, const float* responses, std::size_t count,
                                     std::size_t length)
{
    std::vector<Warning> warnings;
    // Every check runs regardless of earlier results, so the warnings come in this fixed order;
    // the return values are ignored here.
    checkReceiversSwapped(f, warnings);
    checkItdMissing(f, warnings);
    checkRateForItd(f, warnings);
    checkCoverageGap(f, warnings);
    checkInterpolationGap(f, warnings);
    checkItdPlausible(f, warnings);
    checkResponses(f, responses, count, length, warnings);
    return warnings;
}
