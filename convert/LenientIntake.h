#pragma once

// The lenient intake: what the conversion needs read from files that the
// strict intake refuses for rules it does not depend on, from GeneralFIR
// pairs and from SimpleFreeFieldHRTF spectra. Every rule let pass is one
// "accepted: " line, every assumption made one "assumed: " line.

#include "convert/SofaInput.h"
#include "convert/TransferFunctions.h"
#include "messages/PrintMsgI.h"

#include <string>
#include <vector>

struct LenientFacts
{
    std::vector<std::string> accepted;  // texts of the rules let pass, and of the conventions read
    std::vector<std::string> assumed;   // what the responses rest on beyond the file
    bool spectra = false;               // DataType TF: responses from Data.Real and Data.Imag
    SpectrumGrid grid;                  // when spectra; N of the input is then grid.length
};

// Sends "assumed: TEXT" and adds TEXT to facts.assumed: the intake's own
// assumptions and those that come to light as the responses are made.
void noteAssumption(PrintMsgI& sink, LenientFacts& facts, const std::string& text);

// As openSofaInput, with the lines above after the announcement. False after
// one reason line (FIR or TF data of two receivers and one emitter only;
// frequencies the responses cannot be made from); the rules the converter
// depends on raise as in the strict intake.
bool openLenientSofaInput(ConversionSink& sink, const std::string& sofaPath, SofaInput& input, LenientFacts& facts);
