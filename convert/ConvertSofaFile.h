#pragma once

// One SOFA file (SimpleFreeFieldHRIR) becomes one HRTF set on disk.

#include "messages/PrintMsgI.h"
#include "convert/ConversionOutcome.h"
#include "convert/DiffuseField.h"
#include "convert/Level.h"
#include "convert/Mapping.h"
#include "convert/TargetGrid.h"
#include "convert/Treatment.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Returns true once the set's write has been attempted (also after a failed
// write, which has been reported); false on every earlier failure, including
// exceptions, and when shouldAbandon answered true at one of the safe points
// (then nothing is written). shouldAbandon may be empty. When setWritten is
// given it tells whether the set's two files were written. The settings'
// entry point: callers that want options or the reason use convertFile.
// procOption is a Treatment's value (any other treats as none); cropThresh is
// in dB below the peak, only its magnitude counts.
bool convertSofaFile(PrintMsgI& sink, const std::string& sofaPath, const std::string& outPath,
                     std::int32_t procOption, std::int32_t cropThresh,
                     const std::function<bool()>& shouldAbandon = {}, bool* setWritten = nullptr);

// What a conversion does beyond the set itself. The quality checks always run
// and report each finding as one "warning: " line before the success line.
struct ConversionOptions
{
    // OUT.report.json and OUT.report.html beside the set at OUT, and one
    // line naming the page. A report that cannot be written fails the file:
    // the set is then not replaced either.
    bool writeReport = false;
    // When false the conversion runs on the calling thread only (no second
    // core for the nearest search or the treatment): used when several files
    // convert at once.
    bool shareCores = true;
    // The set's sampling rate in Hz (kLowestOutputRate .. kHighestOutputRate
    // of convert/Resample.h); 0: the file's own. The measured responses are
    // resampled once, before the treatment.
    std::int32_t outputRate = 0;
    // The set's level, after the treatment and before the quality checks.
    Normalization normalization = Normalization::none;
    // Reads what the converter needs from files that break rules it does not
    // depend on (each such rule one "accepted: " line), GeneralFIR pairs and
    // SimpleFreeFieldHRTF spectra.
    bool lenient = false;
    // How each target is filled; interpolation also measures the set's error
    // by leaving each measured direction out in turn.
    Mapping mapping = Mapping::nearest;
    // The grid's spacing in degrees (one of kTargetSpacings of
    // convert/TargetGrid.h); kAutoSpacing: the one the density gives.
    std::int32_t spacing = kAutoSpacing;
    // Diffuse-field equalisation of the treated set, before its level; the
    // curve removed is written beside the set at diffuseFieldCurvePath.
    Equalization equalization = Equalization::none;
};

// A conversion as callers above the engine ask for it: typed, with the
// threshold's magnitude taken once (the set and the report use the same value).
struct ConversionRequest
{
    Treatment treatment = kDefaultTreatment;
    std::int32_t cropThreshold = kDefaultCropThresholdDb; // dB below the peak, >= 0
    ConversionOptions options;

    // From the stored settings' integers (any unknown treatment is none).
    static ConversionRequest fromSettings(std::int32_t procOption, std::int32_t cropThresh);
};

// Every file a conversion into the set outPath writes: the data file, its
// header, the report files and the diffuse-field curve (each written when
// asked, else removed: an earlier one describes the set replaced).
std::vector<std::string> outputFilesOf(const std::string& outPath, const ConversionOptions& options);

// Asked once every file of the set is complete under a temporary name, just
// before they are put in place: false discards them, silently, as an
// abandoned conversion (nothing written, not completed). Empty: always commit.
using CommitGate = std::function<bool()>;

ConversionOutcome convertFile(PrintMsgI& sink, const std::string& sofaPath, const std::string& outPath,
                              const ConversionRequest& request, const std::function<bool()>& shouldAbandon = {},
                              const CommitGate& mayCommit = {});
