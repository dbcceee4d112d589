#pragma once

// One conversion's record, shared by the pipeline and the units that read
// what it made: the quality checks and the report's content.

#include "convert/ConversionFailure.h"
#include "convert/ConvertSofaFile.h"
#include "convert/Delays.h"
#include "convert/Interpolation.h"
#include "convert/DiffuseField.h"
#include "convert/LenientIntake.h"
#include "convert/PairTreatment.h"
#include "convert/Resample.h"
#include "convert/Responses.h"
#include "convert/SofaInput.h"
#include "convert/SolidAngles.h"
#include "convert/SourcePositions.h"
#include "convert/TargetGrid.h"
#include "hrtf/HrtfSet.h"
#include "report/QualityChecks.h"
#include "report/SetError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What one file's conversion carries from stage to stage (convert/ only). The
// stages of ConvertSofaFile.cpp run in the order they are written there; each
// returns false after it has reported a failure, or when the conversion was
// abandoned (then silently).
struct FileConversion
{
    FileConversion(ConversionSink& sink, const ConversionRequest& request, const std::function<bool()>& shouldAbandon,
                   const CommitGate& mayCommit)
        : sink(sink), treatment(pairTreatment(request.treatment)), cropThresh(request.cropThreshold), options(request.options),
          shouldAbandon(shouldAbandon), mayCommit(mayCommit)
    {
    }

    bool abandoned() const { return shouldAbandon && shouldAbandon(); }

    ConversionSink& sink;
    const PairTreatment& treatment;
    const std::int32_t cropThresh;
    const ConversionOptions& options;
    const std::function<bool()>& shouldAbandon;
    const CommitGate& mayCommit;

    // Intake and positions.
    SofaInput input;
    LenientFacts lenient;              // what the lenient intake let pass and assumed
    std::vector<Position> positions;   // one per measurement, at distance 1
    std::vector<UnitVector> measured;  // their points on the unit sphere
    Delays delays;                     // Data.Delay, checked
    // Samples by which the untreated responses were lengthened to carry the
    // delays themselves (the set has no ITDs then); 0 for the other treatments.
    std::size_t lengthening = 0;
    // The set's rate and the responses' length from the resampling on: the
    // file's own unless another rate was asked for.
    RateChange rate;
    // Grid and mapping.
    TargetGrid grid;
    std::int32_t length = 0;           // samples per stored response
    HrtfSetInfo setInfo;
    HrtfSet set { HrtfSetInfo() };     // made once Data.IR has been read (the read's peak is the larger)
    TargetMap map;
    // The measured directions' triangulation, from when equalisation or
    // interpolation makes it until the interpolation's plan takes it.
    std::unique_ptr<SphereTriangulation> triangulation;
    // With interpolation: each target's blend, and the set's error.
    InterpolationPlan plan;
    SetError error;
    // The responses of the mapped measurements (rate.samplesOut each once resampled).
    KeptResponses responses;
    // Diffuse-field equalisation (when asked): the measured directions'
    // solid angles, their mean power as read, the correction applied.
    SolidAngles solidAngles;
    DiffuseFieldAverage diffuseField;
    DiffuseFieldEq equalization;
    // The gain the normalisation applied.
    LevelChange level;
    // What the quality checks saw and found.
    TargetFigures figures;
    std::vector<Warning> warnings;
};
