#pragma once

// Carries out a planned batch, for the window's thread and the command line
// alike: one file after another in this process, or up to settings.jobs files
// at once in long-lived worker processes. Either way the status text comes out
// in walk order, each worker's file whole, and the same rules end the batch: a
// stop before the next step ("Aborted by user"), a failed file ends it unless
// it keeps going, a step that is skipped (refused, not a regular file, a set
// not written) does not, a missing output directory does.

#include "batch/BatchPlan.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Where a batch reports. Called on the batch's own thread.
class BatchListener
{
public:
    // Status text, in walk order: a conversion in this process sends each
    // message as it is made, a worker's file comes whole.
    virtual void statusText(const std::string& text) = 0;
    // What a worker wrote to its standard output beside its messages (this
    // process writes its own straight to standard output), in order with them.
    virtual void workerOutput(const std::string& text) = 0;
    // After a failed step's text: the path it concerns and the reason, one line.
    virtual void stepFailed(const std::string& path, const std::string& reason) = 0;
    // When a file is handed to the converter or a worker.
    virtual void fileStarted() {}
    // After every finished file, converted or not.
    virtual void fileFinished() {}

protected:
    ~BatchListener() = default;
};

// Requests from other threads (or a signal handler: lock-free).
struct BatchControl
{
    std::atomic<bool> stop { false };    // stop before the next step
    std::atomic<bool> abandon { false }; // abandon the running files: nothing written for them
};

struct BatchResult
{
    int started = 0;      // files handed to the converter
    int failed = 0;       // steps that failed, or whose set was not written
    bool aborted = false; // "Aborted by user" was sent
};

// The converter of one file; tests substitute their own.
using FileConverter = std::function<ConversionOutcome(PrintMsgI& sink, const std::string& sofaPath,
                                                      const std::string& outPath, const ConversionRequest& request,
                                                      const std::function<bool()>& shouldAbandon)>;

// How a worker process is started: the program and its arguments (see
// Worker.h). A worker silent for longer than silenceLimitMs is taken as hung.
struct WorkerCommand
{
    std::vector<std::string> arguments;
    int silenceLimitMs = 120000;
};

// The output base path of the running file in this process (empty when none):
// a process that must end while a file is stuck can still remove its
// temporaries.
class RunningFile
{
public:
    void set(const std::string& path);
    std::string get() const;

private:
    mutable std::mutex lock;
    std::string path;
};

// Runs steps. With settings.jobs > 1 and more than one file, the files go to
// worker processes started from worker; otherwise converter runs them here.
BatchResult runBatch(const ConversionSettings& settings, const std::vector<BatchStep>& steps,
                     BatchListener& listener, BatchControl& control, const FileConverter& converter,
                     const WorkerCommand& worker, RunningFile* running = nullptr);

// The conversion itself (convertFile), as a FileConverter.
FileConverter realConverter();
