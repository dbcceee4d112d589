#pragma once

// The worker processes of one batch (internal to batch/, see BatchRunner.h):
// hands out its files, hears the workers, lets each set go in place in walk
// order, replaces a worker that crashed, hung or failed its file, and shows
// every step in walk order through the listener.

#include "batch/BatchRunner.h"

#include <memory>

class WorkerPool
{
public:
    WorkerPool(const ConversionSettings& settings, const std::vector<BatchStep>& steps, BatchListener& listener,
               BatchControl& control, const WorkerCommand& command);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The whole batch; returns when every worker it started is done.
    BatchResult run();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
