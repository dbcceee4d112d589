#pragma once

// A worker process of a batch: converts one file after another as its parent
// asks, over its standard input and output, and ends when its input ends or
// its parent dies. A program becomes a worker when its first argument is
// kWorkerArgument and its second the parent's process id.

#include "batch/BatchRunner.h"

constexpr char kWorkerArgument[] = "--batch-worker";

// The worker's whole life; returns its exit status.
int runWorker(const char* parentId, const FileConverter& converter);
