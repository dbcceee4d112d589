/*
 * Gathers a finished conversion's facts into a ReportContent and stages the report files from it.
 * The input's hash is taken first, so a failure there returns before anything is staged. The rest
 * is copied from the conversion's input, options, grid, set and equalization. The normalization,
 * interpolation and equalization sections are filled only when those options are on. Sample views
 * set the measured and stored responses of a few horizontal directions side by side.
 */
#include "convert/ReportContentOf.h"

#include "convert/Level.h"
#include "report/Report.h"
#include "report/Sha256.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace
{
// Without the NULs some writers store after the text.
std::string globalText(const FileConversion& c, const char* name)
{
    std::string text = c.input.file->GetAttributeText(name);
    // Only trailing NULs go: a NUL inside the text stays, and a text made only of NULs ends up
    // empty.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The views of the horizontal ring's targets nearest to azimuths 0, 90 and 270.
std::vector<ResponseView> horizontalResponses(const FileConversion& c)
{
    std::vector<ResponseView> views;
    // first is the index of the current ring's first target in the flat target list; rings are
    // walked in order, so skipping a ring adds its count.
    std::size_t first = 0;
    for (std::size_t ring = 0; ring < c.grid.elevs.size(); ++ring)
    {
        const auto count = static_cast<std::size_t>(c.grid.numAz[ring]);
        if (c.grid.elevs[ring] != 0)
        {
            first += count;
            continue;
        }
        const auto samples = c.rate.samplesOut;
        const auto length = static_cast<std::size_t>(c.length);
        for (double wanted : { 0.0, 90.0, 270.0 })
        {
            // Nearest target by rounding: on a ring of 24, 90 gives 6 and 270 gives 18; on a ring
            // of 5, 90 gives round(1.25) = 1 and 270 gives round(3.75) = 4. The modulo wraps a
            // result of count to 0, as on a ring of 1, where 270 gives round(0.75) = 1.
            const auto a = static_cast<std::size_t>(std::lround(wanted / 360.0 * static_cast<double>(count))) % count;
            const std::size_t k = first + a;
            const auto m = static_cast<std::size_t>(c.map.measurement[k]);
            ResponseView v;
            v.azimuth = c.map.targets[k].azimuth;
            // Before: samplesOut samples of each ear of the measurement mapped to this target.
            v.beforeLeft.assign(c.responses.of(m, 0), c.responses.of(m, 0) + samples);
            v.beforeRight.assign(c.responses.of(m, 1), c.responses.of(m, 1) + samples);
            // After: the set stores each target as left then right, length samples each, so target
            // k starts at k * 2 * length.
            const float* stored = c.set.data.data() + k * 2 * length;
            v.afterLeft.assign(stored, stored + length);
            v.afterRight.assign(stored + length, stored + 2 * length);
            views.push_back(std::move(v));
        }
        // Only the first ring at elevation 0 gives views.
        break;
    }
    return views;
}

} // namespace

bool stageReportFiles(const FileConversion& c, const std::string& sofaPath, const std::string& outPath,
                      StagedFiles& files, std::string& error, std::string& cause)
{
    ReportContent r;
    r.sourcePath = sofaPath;
    // The hash comes first; on failure error and cause are already filled and nothing has been
    // staged.
    if (!sha256OfFile(c.input.file->GetOpenedPath(), sofaPath, r.sha256, error, cause))
        return false;
    r.samplingRate = c.input.samplingRate;
    r.measurements = c.input.M;
    r.samples = c.input.N;
    r.conventions = globalText(c, "SOFAConventions");
    r.version = globalText(c, "SOFAConventionsVersion");
    r.accepted = c.lenient.accepted;
    r.assumed = c.lenient.assumed;
    r.measured.reserve(c.positions.size());
    for (const Position& p : c.positions)
        r.measured.push_back({ p.elevation, p.azimuth });
    r.treatment = c.treatment.name();
    r.treatmentDescription = c.treatment.description(c.cropThresh);
    r.cropThreshold = c.cropThresh;
    r.setPath = outPath;
    r.sampRate = c.set.sampRate;
    r.numBCoeff = c.set.numBCoeff;
    r.itds = c.set.itds;
    r.targets = c.figures;
    r.targetElevation.reserve(c.map.targets.size());
    for (const Position& p : c.map.targets)
        r.targetElevation.push_back(p.elevation);
    r.warnings = c.warnings;
    r.responses = horizontalResponses(c);
    if (c.rate.changes())
        r.resampledTo = c.rate.to;
    if (c.options.normalization != Normalization::none)
    {
        r.normalization = normalizationName(c.options.normalization);
        r.gainDb = c.level.gainDb;
    }
    r.mapping = mappingName(c.options.mapping);
    r.spacing = spacingName(c.options.spacing);
    if (c.options.mapping == Mapping::interpolate)
    {
        r.interpolated = true;
        r.triangles = { c.plan.triangles, c.plan.meanSizeDegrees, c.plan.largestSizeDegrees };
        r.error = c.error;
    }
    if (c.options.equalization != Equalization::none)
    {
        const DiffuseFieldEq& eq = c.equalization;
        r.equalization = equalizationName(c.options.equalization);
        DiffuseFieldView& d = r.diffuseField;
        d.frequencyHz = eq.frequencyHz;
        d.beforeDb = eq.beforeDb;
        d.afterDb = eq.afterDb;
        d.correctionDb = eq.correctionDb;
        d.bandLowHz = eq.bandLowHz;
        d.bandHighHz = eq.bandHighHz;
        d.limitDb = kEqLimitDb;
        d.limited = eq.limited;
        d.unchanged = eq.unchanged != nullptr ? eq.unchanged : "";
        d.summary = equalizationSummary(eq);
        // When solidAngles.ring is set, the covered share is reported as 0.
        d.coveredShare = c.solidAngles.ring ? 0.0 : c.solidAngles.coveredShare;
    }
    return stageReport(r, outPath, files, error, cause);
}
