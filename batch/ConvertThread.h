#pragma once

// The background batch: converts one SOFA file, or walks a directory (and,
// when asked, its whole tree into a mirrored output tree, see BatchPlan.h),
// through the batch runner, one file at a time in a worker process. It is
// also the conversion's message sink: the status text collects in
// pendingMessages.

#include "batch/BatchRunner.h"
#include "batch/Worker.h"
#include "messages/TextSink.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

class ConvertThread : public juce::Thread, public TextSink, private BatchListener
{
public:
    // worker starts the worker processes (by default this program, see Worker.h).
    explicit ConvertThread(WorkerCommand worker = thisProgramAsWorker());
    // Asks the batch to stop, abandons the running file and waits.
    ~ConvertThread() override;

    // Starts the batch; settings must stay alive and unchanged until it ends.
    // False when the previous batch is still ending or the thread cannot start.
    bool convert(ConversionSettings* settingsToUse);

    void run() override;

    // Moves all pending text out, atomically with respect to printMsg.
    juce::String takeMessages();

    // Raises the exit flag and waits up to timeoutMs for the batch to end (the
    // running file finishes, then "Aborted by user"). Returns true when it
    // ended in time. When it did not, the running file is abandoned (its
    // worker ended within a second, nothing written for it) and from then on
    // nothing more of this batch reaches pendingMessages: what is there was
    // said before the stop. isThreadRunning tells when the thread has ended.
    bool stopBatch(int timeoutMs);

    // For a process that is about to end: asks the batch to stop, abandons the
    // running file and waits up to timeoutMs; false when the thread has not
    // ended by then (the caller must then end the process without destroying
    // this object).
    bool endForQuit(int timeoutMs);

    // Progress and outcome of the current (or last) batch.
    int getFilesStarted() const { return filesStarted.load(); }   // handed to the converter
    int getFilesFailed() const { return filesFailed.load(); }     // failed, or set not written
    bool wasAborted() const { return aborted.load(); }            // "Aborted by user" was printed

    juce::CriticalSection messageLock;
    juce::String pendingMessages;

private:
    const WorkerCommand worker;
    ConversionSettings* settings = nullptr;
    BatchControl control;
    bool muted = false; // under messageLock: the batch was stopped by force
    std::atomic<int> filesStarted { 0 };
    std::atomic<int> filesFailed { 0 };
    std::atomic<bool> aborted { false };

    void statusText(const std::string& text) override;
    void workerOutput(const std::string& text) override;
    void workerErrorOutput(const std::string& text) override;
    void stepFailed(const std::string& path, const std::string& reason) override;
    void fileStarted() override;
    void take(const std::string& message) override;

    JUCE_DECLARE_NON_COPYABLE (ConvertThread)
};
