#include "convert/ConvertSofaFile.h"

#include "convert/FileConversion.h"
#include "convert/InterpolateSet.h"
#include "convert/Level.h"
#include "convert/MeasuredPair.h"
#include "convert/ReportContentOf.h"
#include "convert/SampleBlock.h"
#include "convert/SetChecks.h"
#include "convert/SharedWork.h"
#include "messages/FormatString.h"
#include "report/Report.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// A file of a few kilobytes can declare any amount of (unwritten) data; what no
// HRIR set needs is refused before anything is allocated for it.
constexpr std::size_t kMaxMeasurements = std::size_t(1) << 20;  // positions and their vectors: 48 MiB
constexpr std::size_t kMaxDataValues = std::size_t(1) << 28;  // Data.IR: 2 GiB of doubles to read and check
constexpr std::size_t kMaxSetFloats = std::size_t(1) << 28;   // the HRTF set: 1 GiB of floats

bool isUsableSamplingRate(double rate)
{
    // Truncated to an int32 for the set: it must be a finite rate of at least 1 Hz that fits.
    return std::isfinite(rate) && rate >= 1.0 && rate < 2147483648.0;
}

// Elevations may pass the poles by this much: measured sets store a pole as
// -90.0000076 and the like, and the grid's rounding puts such values on the
// +-90 ring. Farther out the grid would get rings that no direction has, and a
// huge elevation an absurd or overflowing grid.
constexpr double kPoleTolerance = 0.01;

// False after sending the reason for the first measurement whose position is
// not finite, has no direction (measurement withoutDirection, the first such)
// or whose elevation lies beyond the poles.
bool checkPositions(ConversionSink& sink, const std::vector<Position>& positions, std::size_t withoutDirection)
{
    for (std::size_t m = 0; m < positions.size(); ++m)
    {
        const Position& p = positions[m];
        const std::string invalid = failure::invalidValuesIn("SourcePosition");
        if (m == withoutDirection)
            return sink.fail(invalid, formatString("no direction at measurement %d", static_cast<int>(m)));
        if (!(std::fabs(p.elevation) <= 90.0 + kPoleTolerance))
            return sink.fail(invalid,
                             formatString("elevation %g at measurement %d", p.elevation, static_cast<int>(m)));
        if (!std::isfinite(p.azimuth) || !std::isfinite(p.distance))
            return sink.fail(invalid);
    }
    return true;
}

// False after the reason when responses of this length are too short.
bool longEnough(ConversionSink& sink, std::size_t samples)
{
    return samples >= static_cast<std::size_t>(kShortestResponse) || sink.fail(tooShortReason(samples));
}

// 1a. The file opened and checked; its rate usable, its sizes within bounds.
bool takeIn(FileConversion& c, const std::string& sofaPath)
{
    if (!(c.options.lenient ? openLenientSofaInput(c.sink, sofaPath, c.input, c.lenient)
                            : openSofaInput(c.sink, sofaPath, c.input)))
        return false;
    if (!isUsableSamplingRate(c.input.samplingRate))
        return c.sink.fail(failure::kInvalidSamplingRate, formatString("%g", c.input.samplingRate));
    if (c.abandoned())
        return false;
    // Both are below 2^31, so the product fits.
    if (static_cast<std::size_t>(c.input.M) > kMaxMeasurements
        || static_cast<std::size_t>(c.input.M) * 2 * static_cast<std::size_t>(c.input.N) > kMaxDataValues)
        return c.sink.fail(failure::kDataTooLarge,
                           formatString("%d measurements of %d samples", c.input.M, c.input.N));
    return longEnough(c.sink, static_cast<std::size_t>(c.input.N));
}

// 1b. One usable source position per measurement, moved onto the unit sphere.
bool placeMeasurements(FileConversion& c)
{
    std::size_t withoutDirection = 0;
    if (readSourcePositions(*c.input.file, c.positions, c.options.lenient, &withoutDirection) != 0)
        return c.sink.failUnshown(c.input.lastFact);
    const auto M = static_cast<std::size_t>(c.input.M);
    if (c.positions.size() == 1 && M > 1)
        c.positions.resize(M, c.positions.front()); // one position stands for every measurement
    if (c.positions.size() != M)
        return c.sink.fail(failure::kPositionPerMeasurement);
    if (!checkPositions(c.sink, c.positions, withoutDirection))
        return false;
    for (Position& p : c.positions)
        p.distance = 1.0;
    c.measured = unitVectors(c.positions);
    return true;
}

// 1c. Data.Delay read and checked.
bool takeDelays(FileConversion& c)
{
    if (c.lenient.spectra)  // spectra carry their delays
    {
        c.delays.values.assign(2, 0.0);
        return true;
    }
    return readDelays(c.sink, *c.input.hrir, c.input.M, c.input.samplingRate, c.delays);
}

// 1d. The set's rate (an output rate equal to the file's changes nothing):
// the responses' length at it, Data.Delay scaled to it.
bool planRate(FileConversion& c)
{
    const std::int32_t wanted = c.options.outputRate;
    if (wanted != 0 && (wanted < kLowestOutputRate || wanted > kHighestOutputRate))
        return c.sink.fail(failure::kInvalidOutputRate, formatString("%d Hz", static_cast<int>(wanted)));
    c.rate = planRateChange(c.input.samplingRate, static_cast<std::size_t>(c.input.N), wanted);
    if (!c.rate.changes())
        return true;
    if (!longEnough(c.sink, c.rate.samplesOut))  // a response shortened below the rule by a lower rate
        return false;
    // Below 2^20 measurements of at most 2^28 samples: the product fits.
    if (c.rate.samplesOut > kMaxSetFloats
        || static_cast<std::size_t>(c.input.M) * 2 * c.rate.samplesOut > kMaxDataValues)
        return c.sink.fail(failure::kResampledTooLarge,
                           formatString("%d measurements of %zu samples", c.input.M, c.rate.samplesOut));
    c.delays.scale(c.rate.ratio());
    return true;
}

// 2a. The target grid and the empty set laid out on it.
bool layOutSet(FileConversion& c)
{
    c.grid = chooseTargetGrid(c.sink, c.positions, c.options.spacing);

    // Without ITDs the responses carry the delays: each starts later by its
    // own, less the smallest, and all are lengthened so that none is cut.
    if (!c.treatment.carriesItds())
        c.lengthening = delayShift(c.delays.highest, c.delays.lowest);
    const std::size_t length = c.treatment.storedLength(c.rate.samplesOut, c.lengthening);
    if (length > kMaxSetFloats || c.grid.numTargets() * 2 * length > kMaxSetFloats)
        return c.sink.fail(failure::kSetTooLarge,
                           formatString("%zu positions of %zu samples", c.grid.numTargets(), length));
    c.length = static_cast<std::int32_t>(length);  // below 2^28
    HrtfSetInfo& info = c.setInfo;
    info.setNumElev(static_cast<std::int32_t>(c.grid.elevs.size()));
    info.flags = c.treatment.headerFlags();
    info.sampRate = static_cast<std::int32_t>(c.rate.to);
    info.numACoeff = 0;
    info.numBCoeff = c.length;
    info.elevs = c.grid.elevs;
    info.numAz = c.grid.numAz;
    return true;
}

// True when the data were read; otherwise false after the reason (none when
// the reading was abandoned).
bool acceptRead(ConversionSink& sink, const ResponseRead& read)
{
    switch (read.result)
    {
    case ResponseRead::read:
    case ResponseRead::abandoned:
        return read.result == ResponseRead::read;
    case ResponseRead::wrongShape:
        return sink.fail(failure::kReadingData);
    case ResponseRead::invalidValues:
        return sink.fail(failure::invalidValuesIn(read.variable));
    case ResponseRead::fillValue:
        return sink.fail(failure::invalidValuesIn(read.variable),
                         formatString("fill value at measurement %d", read.measurement));
    }
    return false;
}

bool interpolating(const FileConversion& c)
{
    return c.options.mapping == Mapping::interpolate;
}

// The measurements whose responses the set is made from (with
// interpolation, those that predict the directions left out too), once the
// nearest search is done.
std::vector<std::int32_t> measurementsToKeep(FileConversion& c)
{
    if (!interpolating(c))
        return c.map.measurement;
    c.plan = planInterpolation(c.measured, c.map, c.options.shareCores, std::move(c.triangulation));
    return c.plan.measurementsUsed();
}

// 2a'. With diffuse-field equalisation, every measured direction's solid
// angle, so that the mean power can gather while Data.IR is read. The
// triangulation stays for the interpolation.
void startDiffuseField(FileConversion& c)
{
    if (c.options.equalization == Equalization::none)
        return;
    c.triangulation = std::make_unique<SphereTriangulation>(c.measured);
    c.solidAngles = solidAngles(*c.triangulation, c.measured);
    c.diffuseField.start(c.solidAngles.weight, static_cast<std::size_t>(c.input.N), c.input.samplingRate);
}

// 2b and 3 for spectra: the responses made from them (a small file's worth),
// then those of the mapped measurements kept. The search runs meanwhile, as
// for Data.IR.
bool mapAndMakeResponses(FileConversion& c)
{
    TargetSearch search(c.grid, c.measured, c.map, c.options.shareCores);
    SampleBlock all;
    ResponseRead made;
    std::size_t shift = 0;
    std::exception_ptr makeException;
    try
    {
        made = readSpectraAsResponses(*c.input.file, static_cast<std::size_t>(c.input.M), c.lenient.grid, all,
                                      shift, c.shouldAbandon);
    }
    catch (...)
    {
        makeException = std::current_exception();
    }
    if (!search.finish(c.shouldAbandon) || c.abandoned())
        return false;
    reportMapping(c.sink, c.positions, c.map);
    if (makeException)
        std::rethrow_exception(makeException);
    if (!acceptRead(c.sink, made))
        return false;
    if (findFaults(all.data(), all.size(), false, 0.0).unusable)
    {
        ResponseRead unusable;
        unusable.result = ResponseRead::invalidValues;
        return acceptRead(c.sink, unusable);
    }
    if (shift > 0)
        noteAssumption(c.sink, c.lenient, causalShiftAssumption(shift));
    if (c.diffuseField.started())
    {
        const Block<float> responses(all.size());
        toFloats(all.data(), all.size(), responses.data());
        c.diffuseField.add(0, static_cast<std::size_t>(c.input.M), responses.data());
    }
    keepResponses(all.data(), static_cast<std::size_t>(c.input.M), static_cast<std::size_t>(c.input.N),
                  measurementsToKeep(c), c.responses);
    return true;
}

// 2b and 3. Every target's nearest measurement, then Data.IR, keeping the
// responses of the mapped measurements. The search is pure: a second core
// starts on it while this thread reads the first slab (all of a common set),
// and the messages and failures come out as if the two stages ran in turn.
bool mapAndRead(FileConversion& c)
{
    startDiffuseField(c);
    if (c.lenient.spectra)
        return mapAndMakeResponses(c);
    auto search = std::make_unique<TargetSearch>(c.grid, c.measured, c.map, c.options.shareCores);
    // Interpolation's triangulation, unless made already, on a second core
    // while Data.IR is read.
    std::unique_ptr<BackgroundTask> triangulating;
    if (interpolating(c) && !c.triangulation)
        triangulating = std::make_unique<BackgroundTask>(c.options.shareCores, [&c] {
            c.triangulation = std::make_unique<SphereTriangulation>(c.measured);
        });
    bool found = false;
    const auto finishSearch = [&]() {
        if (search)
            found = search->finish(c.shouldAbandon);
        search.reset();  // its copy of the positions is not needed any more
        return found;
    };
    const auto chooseKept = [&](std::vector<std::int32_t>& kept) {
        if (!finishSearch())
            return false;
        if (triangulating)
            triangulating->finish();
        kept = measurementsToKeep(c);
        return true;
    };
    MeasurementsRead observe;
    if (c.diffuseField.started())
        observe = [&c](std::size_t first, std::size_t count, const float* values) {
            c.diffuseField.add(first, count, values);
        };
    ResponseRead read;
    std::exception_ptr readException;
    try
    {
        read = readResponses(*c.input.hrir, c.input.M, c.input.N, chooseKept, c.shouldAbandon, c.responses,
                             observe);
    }
    catch (...)
    {
        readException = std::current_exception();
    }
    if (!finishSearch() || c.abandoned() || read.result == ResponseRead::abandoned)
        return false;
    reportMapping(c.sink, c.positions, c.map);
    if (readException)
        std::rethrow_exception(readException);
    return acceptRead(c.sink, read);
}

// 3a. The kept responses at the set's rate, in place of those read.
bool resample(FileConversion& c)
{
    if (!c.rate.changes())
        return true;
    KeptResponses& kept = c.responses;
    const std::size_t rows = kept.samples == 0 ? 0 : kept.values.size() / kept.samples;  // one ear each
    SampleBlock in(kept.values.size());
    std::copy(kept.values.data(), kept.values.data() + kept.values.size(), in.data());
    SampleBlock out(rows * c.rate.samplesOut);  // within the bound planRate checked
    std::vector<std::size_t> all(rows);
    for (std::size_t r = 0; r < rows; ++r)
        all[r] = r;
    std::string error;
    if (!resampleResponses(c.rate, in.data(), out.data(), all, c.options.shareCores, c.shouldAbandon, error))
    {
        if (!error.empty())  // empty: abandoned
            c.sink.fail(failure::kResampling, error);
        return false;
    }
    kept.samples = c.rate.samplesOut;
    kept.values = Block<float>(out.size());
    toFloats(out.data(), out.size(), kept.values.data());
    c.sink.printMsg("resampled from %g Hz to %g Hz\n", c.rate.from, c.rate.to);
    return !c.abandoned();
}

// 4, by the nearest mapping: every target's pair treated and stored with its ITD. Neighbouring
// targets often share their nearest measurement (all of them, when few were
// measured): the first target of each run of such targets treats the pair
// once and stores it for the whole run. The runs are independent, so a long
// minimum-phase treatment shares them with a second core; a failure is the
// first in target order, and abandonment is still asked before each target.
bool treatAndStore(FileConversion& c)
{
    c.set = HrtfSet(c.setInfo);
    const std::vector<std::int32_t>& measurement = c.map.measurement;
    const std::size_t targets = measurement.size();
    std::vector<float> buffers[2][2];  // left and right of each worker
    const auto treatRun = [&c, &measurement, targets, &buffers](std::size_t first, int worker) {
        const std::int32_t m = measurement[first];
        if (first > 0 && measurement[first - 1] == m)
            return true;  // stored with its run
        std::vector<float>& left = buffers[worker][0];
        std::vector<float>& right = buffers[worker][1];
        float itd = 0.0f;
        if (!treatMeasurement(c, m, left, right, itd))
            return false;
        HrtfCursor cursor(c.set);
        for (std::size_t k = first; k < targets && measurement[k] == m; ++k)
        {
            cursor.setPosition(static_cast<float>(c.map.targets[k].elevation),
                               static_cast<float>(c.map.targets[k].azimuth));
            cursor.setHrirs(left.data(), right.data(), c.length);
            cursor.setItd(itd);
        }
        return true;
    };
    const bool share = c.options.shareCores && c.treatment.sharesCores()
                       && targets > kSamplesWorthASecondCore / static_cast<std::size_t>(c.length);
    const SharedWorkResult result = shareWork(targets, share, treatRun, c.shouldAbandon);
    if (result.stopped)
        return false;
    if (result.failed < targets)
        return c.sink.fail(failure::invalidAfterProcessing(measurement[result.failed]));
    return !c.abandoned();
}

// 4. Every target's pair, as mapped.
bool storePairs(FileConversion& c)
{
    if (!interpolating(c))
        return treatAndStore(c);
    if (!interpolateAndStore(c))
        return false;
    reportInterpolation(c);
    return true;
}

// 4a. Delays that are not all zero were applied: one line says how.
void reportDelays(const FileConversion& c)
{
    if (c.delays.allZero())
        return;
    if (!c.treatment.carriesItds())
        c.sink.printMsg("Data.Delay applied: %g to %g samples, responses shifted by up to %d samples\n",
                        c.delays.lowest, c.delays.highest, static_cast<int>(c.lengthening));
    else
        c.sink.printMsg("Data.Delay applied: %g to %g samples, added to the ITDs\n", c.delays.lowest,
                        c.delays.highest);
}

// 4b. The diffuse-field equalisation: after the treatment, whose onsets and
// ITD estimates then judge the responses as measured (a filter ahead of them
// would move a crop's onsets), and which leaves the responses' magnitudes as
// they were; before the level, which then sets the level of the set as
// heard. The stored length stays: the filter is as long as the responses
// and the tail of each product beyond them is dropped.
bool equalizeDiffuseField(FileConversion& c)
{
    if (c.options.equalization == Equalization::none)
        return true;
    const auto length = static_cast<std::size_t>(c.length);
    c.equalization = designEqualization(c.diffuseField.power(), c.diffuseField.samplingRate(), c.rate.to, length);
    DiffuseFieldEq& eq = c.equalization;
    if (eq.unchanged != nullptr)
    {
        c.sink.printMsg("diffuse-field not equalized: %s\n", eq.unchanged);
        return true;
    }
    const std::size_t pairs = c.map.measurement.size();
    const std::size_t failed = applyEqualization(eq.filter, c.set.data.data(), pairs * 2, length);
    if (failed < pairs * 2)
        return c.sink.fail(failure::invalidAfterProcessing(c.map.measurement[failed / 2]));
    c.sink.printMsg("diffuse-field equalized: %s\n", equalizationSummary(eq).c_str());
    return !c.abandoned();
}

// 4c. The set at the level asked for, before the checks judge it.
void normalizeLevel(FileConversion& c)
{
    const Normalization normalization = c.options.normalization;
    if (normalization == Normalization::none)
        return;
    c.level = planLevel(normalization, c.set.data.data(), c.map.measurement.size(), static_cast<std::size_t>(c.length),
                        frontalTarget(c.map.targets));
    if (c.level.silent)
    {
        c.sink.printMsg("level not normalized: the set is silent\n");
        return;
    }
    if (c.level.tooLow)
    {
        c.sink.printMsg("%s\n", levelTooLowLine(c.level).c_str());
        return;
    }
    applyGain(c.set.data.data(), c.set.data.size(), c.level.gainDb);
    if (normalization == Normalization::peak)
        c.sink.printMsg("level normalized: peak to %g dBFS, gain %.2f dB\n", kPeakDbfs, c.level.gainDb);
    else if (!c.level.peakLimited)
        c.sink.printMsg("level normalized: frontal pair to %g dBFS RMS, gain %.2f dB\n", kFrontalRmsDbfs,
                        c.level.gainDb);
    else
        c.sink.printMsg("level normalized: frontal pair to %.2f dBFS RMS, the peak held at %g dBFS, gain %.2f dB\n",
                        c.level.frontalRmsDbfs, kPeakDbfs, c.level.gainDb);
}

// The set's writers leave their own record of a failed write; the
// conversion's takes it from there.
bool setNotWritten(FileConversion& c)
{
    c.sink.fail(failure::kWritingSet, c.set.errorMsg, c.set.errorCause);
    return true;
}

// 5. The set's two files and, on request, its report: every file complete
// before any replaces one, so a failure anywhere before the commit leaves the
// disk as it was. The report's files go in place after the set's. False when
// the gate discarded them.
bool writeOutputs(FileConversion& c, const std::string& sofaPath, const std::string& outPath, bool& written)
{
    StagedFiles files(outPath);
    if (!c.set.stage(outPath, files))
        return setNotWritten(c);
    std::string error, cause;
    const std::string curvePath = diffuseFieldCurvePath(outPath);
    if (c.options.equalization != Equalization::none
        && !stageWhole(curvePath, diffuseFieldCurveText(c.equalization, outPath), files, error, cause))
    {
        c.sink.fail(failure::kWritingSet, error, cause);
        return true;
    }
    if (c.options.writeReport && !stageReportFiles(c, sofaPath, outPath, files, error, cause))
    {
        c.sink.fail(failure::kWritingReport, error, cause);
        return true;
    }
    if (c.options.equalization == Equalization::none)  // an earlier curve describes the set replaced
        files.removeAtCommit(curvePath);
    if (!c.options.writeReport)  // an earlier report describes the set replaced
    {
        files.removeAtCommit(reportJsonPath(outPath));
        files.removeAtCommit(reportPagePath(outPath));
    }
    if (c.mayCommit && !c.mayCommit())
        return false;
    const bool committed = files.commit();
    if (!committed && c.set.takeFailure(files.failure()))
        return setNotWritten(c);
    c.sink.printMsg("sucessfully wrote TN file: %s\n", outPath.c_str());
    if (!committed)  // the set is in place, its curve or its report is not
    {
        const StagedFiles::Failure& f = files.failure();
        c.sink.fail(f.path == curvePath ? failure::kWritingSet : failure::kWritingReport, reportFileError(f), f.cause);
        return true;
    }
    written = true;
    if (c.options.writeReport)
        c.sink.printMsg("wrote report: %s\n", reportPagePath(outPath).c_str());
    return true;
}

bool convert(FileConversion& c, const std::string& sofaPath, const std::string& outPath, bool& written)
{
    if (!takeIn(c, sofaPath) || !placeMeasurements(c) || !takeDelays(c) || !planRate(c) || !layOutSet(c)
        || !mapAndRead(c) || !resample(c) || !storePairs(c))
        return false;
    reportDelays(c);
    if (!equalizeDiffuseField(c))
        return false;
    normalizeLevel(c);
    checkSet(c);
    return writeOutputs(c, sofaPath, outPath, written);
}
} // namespace

ConversionRequest ConversionRequest::fromSettings(std::int32_t procOption, std::int32_t cropThresh)
{
    ConversionRequest request;
    request.treatment = treatmentOf(procOption);
    request.cropThreshold = thresholdMagnitude(cropThresh);
    return request;
}

std::vector<std::string> outputFilesOf(const std::string& outPath, const ConversionOptions&)
{
    return { outPath, outPath + ".txt", reportJsonPath(outPath), reportPagePath(outPath),
             diffuseFieldCurvePath(outPath) };
}

ConversionOutcome convertFile(PrintMsgI& sink, const std::string& sofaPath, const std::string& outPath,
                              const ConversionRequest& request, const std::function<bool()>& shouldAbandon,
                              const CommitGate& mayCommit)
{
    return outcomeOf(sink, [&](ConversionSink& conversionSink, bool& written) {
        FileConversion conversion(conversionSink, request, shouldAbandon, mayCommit);
        return convert(conversion, sofaPath, outPath, written);
    });
}

bool convertSofaFile(PrintMsgI& sink, const std::string& sofaPath, const std::string& outPath,
                     std::int32_t procOption, std::int32_t cropThresh,
                     const std::function<bool()>& shouldAbandon, bool* setWritten)
{
    const ConversionOutcome outcome =
        convertFile(sink, sofaPath, outPath, ConversionRequest::fromSettings(procOption, cropThresh), shouldAbandon);
    if (setWritten != nullptr)
        *setWritten = outcome.written;
    return outcome.completed;
}
