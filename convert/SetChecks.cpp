/*
 * Fills the conversion's target figures from its grid, output rate, nearest-measurement map and,
 * when interpolating, its plan, then turns each target's lag into microseconds. checkConversion
 * judges those figures together with the stored responses, so they must all be set before it runs.
 * Warnings from the conversion's own state are then added to its findings, and every warning is
 * printed in its final order.
 */
#include "convert/SetChecks.h"

#include "convert/Level.h"

#include <cstddef>
#include <cstdint>

void checkSet(FileConversion& c)
{
    TargetFigures& f = c.figures;
    f.spacing = c.grid.spacing;
    f.samplingRate = c.rate.to;  // the set's, as written
    f.itdBandHighHz = kItdBandHighHz;
    f.elevs = c.grid.elevs;
    f.numAz = c.grid.numAz;
    f.measurement = c.map.measurement;
    const std::size_t count = c.map.measurement.size();
    f.azimuth.resize(count);
    f.errorDegrees.resize(count);
    f.lateral.resize(count);
    // k indexes the targets; m is the measured direction that target k maps to, used to index
    // c.measured.
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto m = static_cast<std::size_t>(c.map.measurement[k]);
        f.azimuth[k] = c.map.targets[k].azimuth;
        f.errorDegrees[k] = chordToDegrees(c.map.distance[k]);  // the nearest search's own distance
        f.lateral[k] = c.measured[m].x;  // sin(azimuth) cos(elevation): azimuth 90, the left, lies on +x
    }

    if (c.options.mapping == Mapping::interpolate)
    {
        f.heldNearest = c.plan.inGap;
        f.triangulated = c.plan.triangulated;
        f.gapRadiusDegrees = c.plan.gapRadiusDegrees;
    }

    const auto length = static_cast<std::size_t>(c.length);
    // For example, at 48000 Hz one sample lasts about 20.83 microseconds, so a lag of 3 samples
    // becomes 62.5 microseconds.
    const double microsecondsPerSample = 1e6 / c.rate.to;
    f.lagMicroseconds.resize(count);
    // With no stored ITDs, the lags are measured as onset differences in the stored responses
    // themselves.
    f.lagsAreOnsets = c.set.itds.empty();
    if (f.lagsAreOnsets)
    {
        const std::vector<std::int32_t> onsets = onsetDifferences(c.set.data.data(), count, length);
        for (std::size_t k = 0; k < count; ++k)
            f.lagMicroseconds[k] = onsets[k] * microsecondsPerSample;
    }
    else
        for (std::size_t k = 0; k < count; ++k)
            f.lagMicroseconds[k] = static_cast<double>(c.set.itds[k]) * microsecondsPerSample;

    c.warnings = checkConversion(f, c.set.data.data(), count, length);
    // This warning goes in front of checkConversion's findings; the later ones are appended after
    // them.
    if (c.delays.unwritten)
        c.warnings.insert(c.warnings.begin(), Warning{ kDelayUnwrittenCode, kDelayUnwrittenText });
    if (c.options.equalization != Equalization::none && c.solidAngles.partial())
        c.warnings.push_back(Warning{ kDiffuseFieldPartialCode, diffuseFieldPartialText(c.solidAngles) });
    if (c.level.tooLow)
        c.warnings.push_back(Warning{ kLevelTooLowCode, levelTooLowWarning(c.level) });
    for (const Warning& w : c.warnings)
        c.sink.printMsg("warning: %s: %s\n", w.code.c_str(), w.text.c_str());
}
