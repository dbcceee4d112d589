/*
 * Runs a planned batch on a background thread and gathers its status text for the window to poll.
 * convert resets the stop flags, the mute flag and the counters before it starts the thread. run
 * plans the steps, then runs them one file at a time. The listener callbacks append text under
 * messageLock, and takeMessages swaps it out. stopBatch mutes any later text when the thread
 * outlives its timeout.
 */
#include "batch/ConvertThread.h"

#include "messages/MessageText.h"

#include <cstdio>

ConvertThread::ConvertThread(WorkerCommand worker) : juce::Thread("ConvertThread"), worker(std::move(worker)) {}

ConvertThread::~ConvertThread()
{
    // The batch ends its worker within a second.
    control.stop = true;
    control.abandon = true;
    signalThreadShouldExit();
    waitForThreadToExit(-1);
}

bool ConvertThread::convert(ConversionSettings* settingsToUse)
{
    if (isThreadRunning())
        return false; // never two batches at once
    settings = settingsToUse;
    control.stop = false;
    control.abandon = false;
    {
        const juce::ScopedLock lock(messageLock);
        muted = false;
    }
    // Reset before startThread, so once convert returns true the getters no longer report the
    // previous batch's numbers.
    filesStarted = 0;
    filesFailed = 0;
    aborted = false;
    return startThread();
}

void ConvertThread::run()
{
    std::vector<BatchStep> steps;
    BatchResult result;
    // planBatch polls control.stop through this callback, so a stop during planning ends it with
    // false and no step runs.
    if (!planBatch(*settings, steps, [this] { return control.stop.load(); }))
    {
        statusText("Aborted by user\n");
        result.aborted = true;
    }
    else
    {
        // The window converts one file at a time.
        ConversionSettings one = *settings;
        one.jobs = 1;
        result = runBatch(one, steps, *this, control, worker);
    }
    aborted = result.aborted;
}

void ConvertThread::statusText(const std::string& text)
{
    const juce::String message = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    const juce::ScopedLock lock(messageLock);
    // muted is set by stopBatch after a timeout, so text from a batch still winding down is
    // dropped rather than shown after the stop.
    if (!muted)
        pendingMessages += message;
}

void ConvertThread::workerOutput(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void ConvertThread::workerErrorOutput(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void ConvertThread::stepFailed(const std::string&, const std::string&)
{
    filesFailed++;
}

void ConvertThread::fileStarted()
{
    filesStarted++;
}

void ConvertThread::take(const std::string& message)
{
    statusText(message);
}

juce::String ConvertThread::takeMessages()
{
    juce::String taken;
    {
        const juce::ScopedLock lock(messageLock);
        // Swapping under the lock hands back all text so far and leaves pendingMessages empty;
        // statusText's appends wait on the same lock.
        taken.swapWith(pendingMessages);
    }
    return taken;
}

bool ConvertThread::stopBatch(int timeoutMs)
{
    control.stop = true;
    signalThreadShouldExit();
    if (waitForThreadToExit(timeoutMs))
        return true;
    control.abandonAfterCommit();
    const juce::ScopedLock lock(messageLock);
    // Muting only after the wait keeps the text that arrived during it.
    muted = true;
    return false;
}

bool ConvertThread::endForQuit(int timeoutMs)
{
    control.stop = true;
    control.abandon = true;
    signalThreadShouldExit();
    return waitForThreadToExit(timeoutMs);
}
