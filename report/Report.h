#pragma once

// The quality report of one conversion: a JSON file of the figures and a
// self-contained XHTML page (inline SVG and CSS, no script) that shows them.

#include "files/StagedFiles.h"
#include "report/QualityChecks.h"
#include "report/SetError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReportDirection
{
    double elevation = 0.0;
    double azimuth = 0.0;
};

// Both ears' responses of one target before and after the treatment, for the
// magnitude plots.
struct ResponseView
{
    double azimuth = 0.0;  // on the horizontal ring
    std::vector<float> beforeLeft, beforeRight;
    std::vector<float> afterLeft, afterRight;
};

// The triangles of the measured directions an interpolated set was blended
// over: those that are no gap, and their size as the circumradius.
struct TriangleFigures
{
    std::size_t count = 0;
    double meanSizeDegrees = 0.0;
    double largestSizeDegrees = 0.0;
};

// The diffuse-field equalisation's curves, in dB on log-spaced frequencies:
// the smoothed diffuse-field response before and after (relative to the
// correction's reference) and the correction realised.
struct DiffuseFieldView
{
    std::vector<double> frequencyHz, beforeDb, afterDb, correctionDb;
    double bandLowHz = 0.0, bandHighHz = 0.0;  // the full correction's band
    double limitDb = 0.0;
    bool limited = false;           // the limit held the correction somewhere
    std::string unchanged;          // why nothing was corrected; empty when it was
    std::string summary;            // the correction's range and band, as the status line says it
    double coveredShare = 1.0;      // of the sphere, by the measured directions
};

struct ReportContent
{
    // The input.
    std::string sourcePath;
    std::string sha256;
    double samplingRate = 0.0;
    std::int32_t measurements = 0;
    std::int32_t samples = 0;
    std::string conventions;  // SOFAConventions
    std::string version;      // SOFAConventionsVersion
    std::vector<ReportDirection> measured;
    // What the lenient intake let pass (the rules' texts) and assumed; empty
    // for a file read as the rules stand.
    std::vector<std::string> accepted;
    std::vector<std::string> assumed;

    // What was done.
    std::string treatment;  // "none", "crop" or "minphase"
    std::string treatmentDescription;  // as the page's settings show it
    std::int32_t cropThreshold = 0;
    double resampledTo = 0.0;    // the rate the responses were resampled to before it; 0: none
    std::string normalization;   // "peak" or "frontal"; empty: the level as treated
    double gainDb = 0.0;         // the gain the normalisation applied
    std::string mapping;         // the mapping's name
    std::string spacing;         // the grid spacing asked for, as the option names it

    // Interpolated sets only: the triangles, and the error measured by leaving
    // each measured direction out (directions 0: not measured). Whether the
    // directions were triangulated, the gap radius and the targets in gaps
    // are in targets.
    bool interpolated = false;
    TriangleFigures triangles;
    SetError error;
    std::string equalization;    // "diffuse"; empty: none
    DiffuseFieldView diffuseField;

    // The set written.
    std::string setPath;
    std::int32_t sampRate = 0;
    std::int32_t numBCoeff = 0;
    std::vector<float> itds;  // per HRTF, as stored; empty when the set has none

    // Grid, per-target figures (their lags are the ITDs in microseconds, or
    // the onset differences when the set has no ITDs) and the warnings.
    TargetFigures targets;
    std::vector<double> targetElevation;  // per target, degrees
    std::vector<Warning> warnings;
    std::vector<ResponseView> responses;
};

std::string reportJson(const ReportContent& report);
std::string reportPage(const ReportContent& report);

// Magnitude in dB of x's spectrum on size points (a power of two of at least
// 4, x zero-padded or cut), bins 0 .. size/2; silent bins give -200 dB.
std::vector<float> magnitudeDb(const std::vector<float>& x, std::int32_t size);

// basePath + ".report.json" and basePath + ".report.html", each complete
// under a temporary in files; the files' commit puts them in place. False
// with error (the text) and cause (the system's reason) set on failure.
bool stageReport(const ReportContent& report, const std::string& basePath, StagedFiles& files, std::string& error,
                 std::string& cause);
// The whole text at path, complete under a temporary in files. False with
// error and cause set on failure.
bool stageWhole(const std::string& path, const std::string& text, StagedFiles& files, std::string& error,
                std::string& cause);
// Stages the two files and puts them in place at once.
bool writeReport(const ReportContent& report, const std::string& basePath, std::string& error, std::string& cause);
// The text for a failure of one of the report's files.
std::string reportFileError(const StagedFiles::Failure& failure);
std::string reportPagePath(const std::string& basePath);
std::string reportJsonPath(const std::string& basePath);
