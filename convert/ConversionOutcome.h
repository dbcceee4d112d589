#pragma once

// How one file's conversion ended, and the one-line reason for a failure.

#include "convert/ConversionFailure.h"
#include "messages/PrintMsgI.h"

#include <functional>
#include <string>

struct ConversionOutcome
{
    bool completed = false; // convertSofaFile's result: the write was attempted
    bool written = false;   // the set (and its report, when asked) is in place
    // Why the file failed, in one line without its newline (its failure's
    // reason); empty when it was converted or abandoned.
    std::string reason;

    bool converted() const { return completed && written; }
};

// Runs a conversion on a sink that keeps its failure (the result: the write
// was attempted; written: the files are in place) and makes its outcome; an
// exception ends the conversion as a failure of its own.
using ConversionRun = std::function<bool(ConversionSink& sink, bool& written)>;
ConversionOutcome outcomeOf(PrintMsgI& sink, const ConversionRun& run);
