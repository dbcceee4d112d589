/*
 * Builds the report's JSON by hand as one indented string, in a fixed key order, from a
 * ReportContent. Strings and numbers go through jsonString and jsonNumber, and the helpers here
 * build lists and the nested interpolation and leave-one-out objects. Each optional block writes
 * its own trailing comma and line end, so whether a block is present never breaks the commas of
 * the keys around it. Per-target and per-direction vectors may be shorter than the count that
 * drives their loop: missing entries print as 0, or as null for an ITD.
 */
#include "report/Markup.h"
#include "report/Report.h"

namespace
{
// A separator goes only before the second and later elements, so an empty vector gives [].
std::string stringList(const std::vector<std::string>& values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + jsonString(values[i]);
    return out + "]";
}

// Every element is widened to double before jsonNumber, so size_t indices, int32_t counts and
// doubles all print through the same number form.
template <typename T>
std::string numberList(const std::vector<T>& values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + jsonNumber(static_cast<double>(values[i]));
    return out + "]";
}

// The spacing as a number of degrees, or the name that stands for none.
std::string spacingValue(const std::string& spacing)
{
    // Only a non-empty run of ASCII digits is written bare, e.g. "5" gives 5. "2.5" or a name is
    // quoted, because '.' is not in the digit set.
    const bool degrees = !spacing.empty() && spacing.find_first_not_of("0123456789") == std::string::npos;
    return degrees ? spacing : jsonString(spacing);
}

std::string jsonBool(bool value)
{
    return value ? "true" : "false";
}

std::string interpolationJson(const ReportContent& r)
{
    // Collects the indices of the targets whose heldNearest flag is non-zero; their count and the
    // list go into the block.
    const TargetFigures& t = r.targets;
    std::vector<std::size_t> gapTargets;
    for (std::size_t k = 0; k < t.heldNearest.size(); ++k)
        if (t.heldNearest[k] != 0)
            gapTargets.push_back(k);
    // The block always ends with a comma, since it is written only ahead of leaveOneOut and the
    // targets list.
    std::string out = "  \"interpolation\": {\n";
    out += "    \"triangulated\": " + jsonBool(t.triangulated) + ",\n";
    out += "    \"triangles\": " + jsonNumber(static_cast<double>(r.triangles.count)) + ",\n";
    out += "    \"meanSizeDegrees\": " + jsonNumber(r.triangles.meanSizeDegrees) + ",\n";
    out += "    \"largestSizeDegrees\": " + jsonNumber(r.triangles.largestSizeDegrees) + ",\n";
    out += "    \"gapRadiusDegrees\": " + jsonNumber(t.gapRadiusDegrees) + ",\n";
    out += "    \"targetsInGaps\": " + jsonNumber(static_cast<double>(gapTargets.size())) + ",\n";
    out += "    \"gapTargets\": " + numberList(gapTargets) + "\n";
    return out + "  },\n";
}

std::string mappingErrorJson(const MappingError& e)
{
    return "{\"meanDistortionDb\": " + jsonNumber(e.meanDistortionDb) + ", \"meanItdMicroseconds\": "
           + jsonNumber(e.meanItdMicroseconds) + ", \"p95ItdMicroseconds\": " + jsonNumber(e.p95ItdMicroseconds) + "}";
}

// The leave-one-out error; null when it was not measured.
std::string leaveOneOutJson(const SetError& e)
{
    // Zero directions marks the error as not measured: the key stays, with null, and the trailing
    // comma keeps what follows valid.
    if (e.directions == 0)
        return "  \"leaveOneOut\": null,\n";
    std::string out = "  \"leaveOneOut\": {\n";
    out += "    \"directions\": " + jsonNumber(static_cast<double>(e.directions)) + ",\n";
    out += "    \"measured\": " + jsonNumber(static_cast<double>(e.measured)) + ",\n";
    out += "    \"bandLowHz\": " + jsonNumber(kDistortionLowHz) + ",\n";
    out += "    \"bandHighHz\": " + jsonNumber(e.bandHighHz) + ",\n";
    out += "    \"nearest\": " + mappingErrorJson(e.nearest) + ",\n";
    out += "    \"interpolated\": " + mappingErrorJson(e.interpolated) + ",\n";
    out += "    \"perDirection\": [";
    // The row count follows distortionInterpolated. The other per-direction vectors are read
    // through at, which writes 0 for an index past their end, so a shorter vector is never read
    // out of range.
    const std::size_t n = e.distortionInterpolated.size();
    const auto at = [](const std::vector<double>& v, std::size_t i) { return jsonNumber(i < v.size() ? v[i] : 0.0); };
    for (std::size_t i = 0; i < n; ++i)
    {
        out += i == 0 ? "\n" : ",\n";
        out += "      {\"elevation\": " + at(e.elevation, i) + ", \"azimuth\": " + at(e.azimuth, i);
        out += ", \"distortionInterpolated\": " + at(e.distortionInterpolated, i);
        out += ", \"distortionNearest\": " + at(e.distortionNearest, i);
        out += ", \"itdInterpolated\": " + at(e.itdInterpolated, i);
        out += ", \"itdNearest\": " + at(e.itdNearest, i) + "}";
    }
    // An empty list closes right after its [, while a filled one closes on its own indented line.
    out += n == 0 ? "]\n" : "\n    ]\n";
    return out + "  },\n";
}
} // namespace

std::string reportJson(const ReportContent& r)
{
    const TargetFigures& t = r.targets;
    std::string out = "{\n";
    out += "  \"source\": {\n";
    out += "    \"path\": " + jsonString(r.sourcePath) + ",\n";
    out += "    \"sha256\": " + jsonString(r.sha256) + ",\n";
    out += "    \"samplingRate\": " + jsonNumber(r.samplingRate) + ",\n";
    out += "    \"measurements\": " + jsonNumber(static_cast<double>(r.measurements)) + ",\n";
    out += "    \"samples\": " + jsonNumber(static_cast<double>(r.samples)) + ",\n";
    out += "    \"conventions\": " + jsonString(r.conventions) + ",\n";
    out += "    \"version\": " + jsonString(r.version) + ",\n";
    out += "    \"accepted\": " + stringList(r.accepted) + ",\n";
    out += "    \"assumed\": " + stringList(r.assumed) + "\n";
    out += "  },\n";
    out += "  \"treatment\": " + jsonString(r.treatment) + ",\n";
    out += "  \"cropThreshold\": " + jsonNumber(static_cast<double>(r.cropThreshold)) + ",\n";
    out += "  \"mapping\": " + jsonString(r.mapping) + ",\n";
    out += "  \"spacing\": " + spacingValue(r.spacing) + ",\n";
    // resampledTo, normalization and equalization are written only when set, each with its own
    // trailing comma, so the set object that follows needs no check.
    if (r.resampledTo != 0.0)
        out += "  \"resampledTo\": " + jsonNumber(r.resampledTo) + ",\n";
    if (!r.normalization.empty())
        out += "  \"normalization\": {\"mode\": " + jsonString(r.normalization) + ", \"gainDb\": " + jsonNumber(r.gainDb)
               + "},\n";
    if (!r.equalization.empty())
    {
        const DiffuseFieldView& d = r.diffuseField;
        out += "  \"equalization\": {\"mode\": " + jsonString(r.equalization);
        out += ", \"bandHz\": " + numberList(std::vector<double> { d.bandLowHz, d.bandHighHz });
        out += ", \"limitDb\": " + jsonNumber(d.limitDb) + ", \"limited\": " + (d.limited ? "true" : "false");
        // unchanged is null when a correction was applied and otherwise holds the text saying why
        // nothing was corrected.
        out += ", \"unchanged\": " + (d.unchanged.empty() ? std::string("null") : jsonString(d.unchanged));
        // The per-frequency curves start on new lines after this comma; the object closes after
        // afterDb with its own comma.
        out += ", \"coveredShare\": " + jsonNumber(d.coveredShare) + ",\n";
        out += "    \"frequencyHz\": " + numberList(d.frequencyHz) + ",\n";
        out += "    \"beforeDb\": " + numberList(d.beforeDb) + ",\n";
        out += "    \"correctionDb\": " + numberList(d.correctionDb) + ",\n";
        out += "    \"afterDb\": " + numberList(d.afterDb) + "},\n";
    }
    out += "  \"set\": {\n";
    out += "    \"path\": " + jsonString(r.setPath) + ",\n";
    out += "    \"sampRate\": " + jsonNumber(static_cast<double>(r.sampRate)) + ",\n";
    out += "    \"numBCoeff\": " + jsonNumber(static_cast<double>(r.numBCoeff)) + ",\n";
    // numHrtf is the length of measurement, the same count that drives the targets list below.
    out += "    \"numHrtf\": " + jsonNumber(static_cast<double>(t.measurement.size())) + "\n";
    out += "  },\n";
    out += "  \"grid\": {\n";
    out += "    \"spacing\": " + jsonNumber(t.spacing) + ",\n";
    out += "    \"elevations\": " + numberList(t.elevs) + ",\n";
    out += "    \"azimuths\": " + numberList(t.numAz) + "\n";
    out += "  },\n";
    // Both blocks end with a comma, so the targets key that follows stays valid whether they are
    // written or not.
    if (r.interpolated)
        out += interpolationJson(r) + leaveOneOutJson(r.error);
    out += "  \"targets\": [";
    const std::size_t n = t.measurement.size();
    for (std::size_t k = 0; k < n; ++k)
    {
        out += k == 0 ? "\n" : ",\n";
        // Only measurement is sure to have n entries: a missing elevation, azimuth or error prints
        // 0. A missing ITD prints null, which is every target when the set stores no ITDs and itds
        // is empty.
        out += "    {\"elevation\": " + jsonNumber(k < r.targetElevation.size() ? r.targetElevation[k] : 0.0);
        out += ", \"azimuth\": " + jsonNumber(k < t.azimuth.size() ? t.azimuth[k] : 0.0);
        out += ", \"measurement\": " + jsonNumber(static_cast<double>(t.measurement[k]));
        out += ", \"errorDegrees\": " + jsonNumber(k < t.errorDegrees.size() ? t.errorDegrees[k] : 0.0);
        out += ", \"itd\": " + (k < r.itds.size() ? jsonNumber(r.itds[k]) : std::string("null")) + "}";
    }
    // targets always ends with a comma because warnings follows, and warnings, the last key, ends
    // with none.
    out += n == 0 ? "],\n" : "\n  ],\n";
    out += "  \"warnings\": [";
    for (std::size_t i = 0; i < r.warnings.size(); ++i)
    {
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"code\": " + jsonString(r.warnings[i].code) + ", \"text\": " + jsonString(r.warnings[i].text)
               + "}";
    }
    out += r.warnings.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}
