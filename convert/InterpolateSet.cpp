/*
 * Builds the interpolated set in three passes over shared MeasuredParts. First, the pair treatment
 * splits each measurement that any blend or probe names, once. Second, every target's pair is
 * joined from its blend's parts and written into c.set. Third, each probe's own log magnitudes and
 * interaural lag are compared with its prediction from the plan's blend and from its nearest
 * other. Each pass runs through shareWork with one Scratch per worker. The first two passes stop
 * at the first result that is not finite, and every pass stops when abandoned.
 */
#include "convert/InterpolateSet.h"

#include "convert/MeasuredPair.h"
#include "convert/SharedWork.h"
#include "dsp/minphase.h"

#include <array>
#include <cmath>
#include <utility>

namespace
{
// The parts of every measurement the plan uses, by its kept row.
struct MeasuredParts
{
    // Indexed by the kept row that c.responses.row gives a measurement, not by the measurement.
    // Rows that no used measurement maps to stay default-constructed.
    std::vector<PairParts> parts;
    std::vector<std::array<bool, 2>> silent;  // an ear that holds nothing

    const PairParts& of(const FileConversion& c, std::int32_t m) const
    {
        return parts[static_cast<std::size_t>(c.responses.row[static_cast<std::size_t>(m)])];
    }
};

// Scratch of one thread.
struct Scratch
{
    std::vector<float> left, right;
    PairParts blend;
};

// The threshold counts samples, so it is divided by the response length; the longer each response,
// the fewer items are needed to share.
bool sharesCores(const FileConversion& c, std::size_t items)
{
    return c.options.shareCores && items > kSamplesWorthASecondCore / static_cast<std::size_t>(c.length);
}

// False at the first measurement whose parts are not finite (the lowest
// index then in failed), or when abandoned.
bool splitMeasurements(FileConversion& c, const std::vector<std::int32_t>& used, MeasuredParts& measured)
{
    // Each kept row holds a measurement's left then right response of samples values, so one row
    // spans 2 * samples values.
    const std::size_t rows = c.responses.values.size() / (2 * c.responses.samples);
    measured.parts.resize(rows);
    measured.silent.resize(rows);
    // One scratch per worker index that shareWork passes (0 or 1), so concurrent workers never
    // share buffers.
    Scratch scratch[2];
    const auto split = [&](std::size_t i, int worker) {
        const auto m = static_cast<std::size_t>(used[i]);
        const auto row = static_cast<std::size_t>(c.responses.row[m]);
        Scratch& s = scratch[worker];
        placePair(c, m, s.left, s.right);
        // Silence is taken from the placed pair before the treatment splits it, so joinBlend can
        // later store such an ear as exact zeros.
        measured.silent[row] = { allZero(s.left), allZero(s.right) };
        PairParts& parts = measured.parts[row];
        c.treatment.split(s.left, s.right, pairSettings(c, m), parts);
        return allFinite(parts.shape[0]) && allFinite(parts.shape[1]) && std::isfinite(parts.lag);
    };
    const SharedWorkResult result = shareWork(used.size(), sharesCores(c, used.size()), split, c.shouldAbandon);
    if (result.stopped)
        return false;
    // failed is the lowest index whose split returned false, or the count when none did; the
    // failure names that measurement.
    if (result.failed < used.size())
        return c.sink.fail(failure::invalidAfterProcessing(used[result.failed]));
    return !c.abandoned();
}

// The blend's pair joined into s.left and s.right; returns its ITD. An ear
// that holds nothing in every measurement blended is stored as nothing.
float joinBlend(const FileConversion& c, const MeasuredParts& measured, const Blend& blend, Scratch& s)
{
    const PairParts* corners[3] = {};
    bool silent[2] = { true, true };
    for (std::size_t i = 0; i < blend.count; ++i)
    {
        corners[i] = &measured.of(c, blend.measurement[i]);
        const auto row = static_cast<std::size_t>(c.responses.row[static_cast<std::size_t>(blend.measurement[i])]);
        for (std::size_t ear = 0; ear < 2; ++ear)
            silent[ear] = silent[ear] && (blend.weight[i] == 0.0 || measured.silent[row][ear]);
    }
    const PairParts* parts = corners[0];
    // A single corner is joined straight from its own parts, with no blend into scratch.
    if (blend.count > 1)
    {
        blendParts(corners, blend.weight.data(), blend.count, s.blend);
        parts = &s.blend;
    }
    const float itd = c.treatment.join(*parts, s.left, s.right);
    if (silent[0])
        std::fill(s.left.begin(), s.left.end(), 0.0f);
    if (silent[1])
        std::fill(s.right.begin(), s.right.end(), 0.0f);
    return itd;
}

bool storeTargets(FileConversion& c, const MeasuredParts& measured)
{
    const std::size_t targets = c.plan.targets.size();
    Scratch scratch[2];
    const auto make = [&](std::size_t k, int worker) {
        Scratch& s = scratch[worker];
        const Blend& blend = c.plan.targets[k];
        float itd = 0.0f;
        if (blend.count == 1)  // its nearest measurement, exactly as the nearest mapping stores it
        {
            if (!treatMeasurement(c, blend.measurement[0], s.left, s.right, itd))
                return false;
        }
        else
        {
            itd = joinBlend(c, measured, blend, s);
            if (!allFinite(s.left) || !allFinite(s.right) || !std::isfinite(itd))
                return false;
        }
        // Each target writes its pair and ITD at its own grid position.
        HrtfCursor cursor(c.set);
        const Position& target = c.map.targets[k];
        cursor.setPosition(static_cast<float>(target.elevation), static_cast<float>(target.azimuth));
        cursor.setHrirs(s.left.data(), s.right.data(), c.length);
        cursor.setItd(itd);
        return true;
    };
    const SharedWorkResult result = shareWork(targets, sharesCores(c, targets), make, c.shouldAbandon);
    if (result.stopped)
        return false;
    if (result.failed < targets)
        return c.sink.fail(failure::invalidAfterProcessing(c.plan.targets[result.failed].measurement[0]));
    return !c.abandoned();
}

// The log magnitudes of both ears of the blend's pair, and its interaural lag.
void blendLogs(const FileConversion& c, const MeasuredParts& measured, const Blend& blend, Scratch& s,
               std::vector<float> (&logs)[2], double& lag)
{
    const PairParts* corners[3] = {};
    for (std::size_t i = 0; i < blend.count; ++i)
        corners[i] = &measured.of(c, blend.measurement[i]);
    const PairParts* parts = corners[0];
    if (blend.count > 1)
    {
        blendParts(corners, blend.weight.data(), blend.count, s.blend);
        parts = &s.blend;
    }
    // Unlike joinBlend, no ear is zeroed for silence: the error compares the joined log magnitudes
    // themselves.
    c.treatment.joinedLogMagnitudes(*parts, logs);
    lag = parts->lag;
}

double meanDistortion(const std::vector<float> (&a)[2], const std::vector<float> (&b)[2], double rate)
{
    return (logSpectralDistortion(a[0], b[0], rate) + logSpectralDistortion(a[1], b[1], rate)) / 2.0;
}

// Each probe predicted from the others, by the plan and by its nearest other.
bool measureError(FileConversion& c, const MeasuredParts& measured)
{
    const InterpolationPlan& plan = c.plan;
    const std::size_t probes = plan.probes.size();
    SetError& e = c.error;
    e.measured = c.positions.size();
    e.bandHighHz = distortionBandHighHz(c.rate.to);
    for (std::vector<double>* v : { &e.elevation, &e.azimuth, &e.distortionInterpolated, &e.distortionNearest,
                                    &e.itdInterpolated, &e.itdNearest })
        v->assign(probes, 0.0);
    // At 48000 Hz one sample is about 20.8 us, so lags that differ by 1.5 samples count as an ITD
    // error of 31.3 us.
    const double microsecondsPerSample = 1e6 / c.rate.to;
    Scratch scratch[2];
    const auto probe = [&](std::size_t i, int worker) {
        Scratch& s = scratch[worker];
        const std::int32_t m = plan.probes[i];
        double actualLag = 0.0, interpolatedLag = 0.0, nearestLag = 0.0;
        std::vector<float> actual[2], interpolated[2], nearest[2];
        blendLogs(c, measured, Blend::single(m), s, actual, actualLag);
        blendLogs(c, measured, plan.probeBlends[i], s, interpolated, interpolatedLag);
        blendLogs(c, measured, Blend::single(plan.probeNearest[i]), s, nearest, nearestLag);
        e.elevation[i] = c.positions[static_cast<std::size_t>(m)].elevation;
        e.azimuth[i] = c.positions[static_cast<std::size_t>(m)].azimuth;
        e.distortionInterpolated[i] = meanDistortion(interpolated, actual, c.rate.to);
        e.distortionNearest[i] = meanDistortion(nearest, actual, c.rate.to);
        e.itdInterpolated[i] = std::fabs(interpolatedLag - actualLag) * microsecondsPerSample;
        e.itdNearest[i] = std::fabs(nearestLag - actualLag) * microsecondsPerSample;
        return true;
    };
    // probe always returns true, so only stopping or abandoning ends this pass early; summarise
    // then runs over every probe's figures.
    const SharedWorkResult result = shareWork(probes, sharesCores(c, probes), probe, c.shouldAbandon);
    if (result.stopped || c.abandoned())
        return false;
    e.summarise();
    return true;
}
} // namespace

bool interpolateAndStore(FileConversion& c)
{
    // A fresh set from setInfo, so no pair stored earlier survives. The && chain runs the stages
    // in order and skips the rest after the first one that returns false.
    c.set = HrtfSet(c.setInfo);
    MeasuredParts measured;
    // Sorted and without repeats, so each measurement is split once however many targets, probe
    // blends, probes and nearest others name it.
    const std::vector<std::int32_t> used = c.plan.measurementsUsed();
    return splitMeasurements(c, used, measured) && storeTargets(c, measured) && measureError(c, measured);
}

void reportInterpolation(const FileConversion& c)
{
    const InterpolationPlan& plan = c.plan;
    if (!plan.triangulated)
        return;
    const std::size_t targets = plan.targets.size();
    c.sink.printMsg("interpolated: %zu of %zu targets from %zu triangles of the measured directions, "
                    "size (circumradius) mean %.1f deg, largest %.1f deg\n",
                    targets - plan.targetsInGaps(), targets, plan.triangles, plan.meanSizeDegrees,
                    plan.largestSizeDegrees);
    const SetError& e = c.error;
    // No leave-one-out line when no direction was measured for the error.
    if (e.directions == 0)
        return;
    c.sink.printMsg("leave-one-out error over %zu of %zu measured directions (spectral distortion %g Hz to %g Hz): "
                    "interpolated %.2f dB, ITD mean %.1f us, 95th percentile %.1f us; "
                    "nearest %.2f dB, ITD mean %.1f us, 95th percentile %.1f us\n",
                    e.directions, e.measured, kDistortionLowHz, e.bandHighHz, e.interpolated.meanDistortionDb,
                    e.interpolated.meanItdMicroseconds, e.interpolated.p95ItdMicroseconds, e.nearest.meanDistortionDb,
                    e.nearest.meanItdMicroseconds, e.nearest.p95ItdMicroseconds);
}
