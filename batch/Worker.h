#pragma once

// A worker process of a batch: converts one file after another as its parent
// asks, over its standard input and output, and ends when its input ends or
// its parent dies. A program becomes a worker when its first argument is
// kWorkerArgument and its second the parent's process id. Every file of a
// batch is read in a worker, so that a library that crashes or hangs on a
// damaged file takes only that file with it.

#include "batch/BatchRunner.h"

constexpr char kWorkerArgument[] = "--batch-worker";

// The worker's whole life; returns its exit status.
int runWorker(const char* parentId, const FileConverter& converter);

// Whether a program was started as a worker (argv as main got it).
bool isWorkerInvocation(int argc, const char* const* argv);

// The command that starts program as a worker of this process.
WorkerCommand workerCommandOf(const std::string& program);
// This program itself as the worker (argv0 when its file cannot be found).
WorkerCommand thisProgramAsWorker(const char* argv0 = nullptr);
