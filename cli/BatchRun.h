#pragma once

// quillon-convert's side of a batch: Ctrl-C and SIGTERM, the progress line,
// and where the batch's text goes (standard output; each failure also on
// standard error as "quillon-convert: PATH: REASON").

#include "batch/BatchRunner.h"

// The first SIGINT stops between files, the second abandons the running files,
// the third ends the process at once. SIGTERM abandons the running files.
// Call before planning.
void installInterruptHandler();
BatchControl& batchControl();

// Ends the process by the signal that interrupted the batch, as a shell
// expects of an interrupted tool; returns when there was none.
void endByInterrupt();

// Progress "N of M files done" on standard error while it is a terminal.
void enableProgress(int filesToConvert);

// Runs the planned batch; returns the number of failed steps. argv0 starts the
// workers of a batch with several jobs.
int runCliBatch(const std::vector<BatchStep>& steps, const ConversionSettings& settings, const char* argv0);
