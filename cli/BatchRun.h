#pragma once

// quillon-convert's side of a batch: the progress line, and where the batch's
// text goes (standard output; each failure also on standard error as
// "quillon-convert: PATH: REASON").

#include "batch/BatchRunner.h"

// What the interrupt handler (Interrupts.h) and the batch share.
BatchControl& batchControl();

// Progress "N of M files done" on standard error while it is a terminal.
void enableProgress(int filesToConvert);

// Runs the planned batch; returns the number of failed steps. argv0 starts the
// workers of a batch with several jobs.
int runCliBatch(const std::vector<BatchStep>& steps, const ConversionSettings& settings, const char* argv0);
