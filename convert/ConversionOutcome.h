#pragma once

// How one file's conversion ended, and the one-line reason for a failure.

#include "messages/PrintMsgI.h"

#include <functional>
#include <string>

struct ConversionOutcome
{
    bool completed = false; // convertSofaFile's result: the write was attempted
    bool written = false;   // the set (and its report, when asked) is in place
    // Why the file failed, in one line without its newline: the status
    // text's last line, a failed write's with the system's reason added, or
    // an exception's own text; empty when it was converted.
    std::string reason;

    bool converted() const { return completed && written; }
};

// Runs a conversion with sink (its result: the write was attempted; written
// and cause as writeOutputs leaves them) and makes its outcome; an exception
// ends it with its status line.
using ConversionRun = std::function<bool(PrintMsgI& sink, bool& written, std::string& cause)>;
ConversionOutcome outcomeOf(PrintMsgI& sink, const ConversionRun& run);
