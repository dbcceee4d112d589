#pragma once

// First stage of a file's conversion: announce, open, check, read the facts.

#include "convert/ConversionFailure.h"
#include "messages/PrintMsgI.h"
#include "sofa/sofasimplefreefieldhrir.h"

#include <cstdint>
#include <memory>
#include <string>

struct SofaInput
{
    // The file seen two ways: the convention view (rate, sizes, Data.IR) owns
    // it, the general SOFA view (source positions) is the same object.
    std::unique_ptr<sofa::SimpleFreeFieldHRIR> hrir;
    sofa::File* file = nullptr;
    double samplingRate = 0.0;
    std::int32_t M = 0;
    std::int32_t R = 0;
    std::int32_t N = 0;
    // The last fact's line, without its end: the status text ends with it
    // when the position reader fails (its words go to the standard output).
    std::string lastFact;
};

// The file's first line, and the lines of its facts, in the intake's words;
// the facts' last line is returned for SofaInput::lastFact.
void announceSofaFile(PrintMsgI& sink, const std::string& sofaPath);
std::string reportSofaFacts(PrintMsgI& sink, double samplingRate, std::int32_t M, std::int32_t R, std::int32_t N);

// False after the failure. SOFA-rule and netCDF exceptions leave the function
// (the caller reports them); what was opened is released.
bool openSofaInput(ConversionSink& sink, const std::string& sofaPath, SofaInput& input);
