#pragma once

// Carries out a planned batch, for the window's thread and the command line
// alike: every file is converted in a worker process (up to settings.jobs at
// once; with one job in walk order, with more largest first). A worker stages each set complete under
// temporary names and puts it in place only when this side says so, which it
// does in walk order while the batch goes on: a set after the step that ended
// the batch is discarded, never written. So the status text, the sets and the
// exit status are the same for any number of jobs. The same rules end the
// batch: a stop before the next step ("Aborted by user"), a failed file ends
// it unless it keeps going, a step that is skipped (refused, not a regular
// file, a set not written) does not, a missing output directory does.

#include "batch/BatchPlan.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Where a batch reports. Called on the batch's own thread.
class BatchListener
{
public:
    // Status text, in walk order: the file at the head of the batch as its
    // messages come, a later one whole once it is done.
    virtual void statusText(const std::string& text) = 0;
    // What a worker wrote to its standard output beside its messages, in
    // order with them.
    virtual void workerOutput(const std::string& text) = 0;
    // What a worker wrote to its standard error during a file, after the
    // file's text.
    virtual void workerErrorOutput(const std::string& text) = 0;
    // After a failed step's text: the path it concerns and the reason, one line.
    virtual void stepFailed(const std::string& path, const std::string& reason) = 0;
    // When a file is handed to the converter or a worker.
    virtual void fileStarted() {}
    // After every finished file, converted or not.
    virtual void fileFinished() {}

protected:
    ~BatchListener() = default;
};

// Requests from other threads (or a signal handler: the flags are lock-free).
struct BatchControl
{
    std::atomic<bool> stop { false };    // stop before the next step
    std::atomic<bool> abandon { false }; // abandon the running files: nothing written for them

    // Abandons the running files once a set being put in place is in place:
    // when it returns, no set of the batch is put in place any more.
    void abandonAfterCommit();
    // The batch's side: false when the files are abandoned; otherwise a set
    // may go in place until endCommit.
    bool beginCommit();
    void endCommit();

private:
    std::mutex commitLock;
    std::condition_variable commitEnded;
    bool committing = false;
};

struct BatchResult
{
    int started = 0;      // files handed to the converter
    int failed = 0;       // steps that failed, or whose set was not written
    bool aborted = false; // "Aborted by user" was sent
};

// The converter of one file, as a worker runs it (tests run doubles).
using FileConverter = std::function<ConversionOutcome(PrintMsgI& sink, const std::string& sofaPath,
                                                      const std::string& outPath, const ConversionRequest& request,
                                                      const std::function<bool()>& shouldAbandon,
                                                      const CommitGate& mayCommit)>;

// How a worker process is started: the program and its arguments (see
// Worker.h). A worker silent for longer than silenceLimitMs while it
// converts is taken as hung: it passes a safe point at least every second or
// two of work (each one a sign of life), so the limit leaves a wide margin
// for a loaded machine and for the longest single call into the file library.
struct WorkerCommand
{
    std::vector<std::string> arguments;
    int silenceLimitMs = 30000;
};

// Runs steps, each file in a worker process started from worker.
BatchResult runBatch(const ConversionSettings& settings, const std::vector<BatchStep>& steps,
                     BatchListener& listener, BatchControl& control, const WorkerCommand& worker);

// The conversion itself (convertFile), as a FileConverter.
FileConverter realConverter();
