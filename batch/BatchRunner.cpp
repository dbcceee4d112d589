/*
 * Holds BatchControl's commit handshake and the two entry points. runBatch hands the whole batch
 * to a WorkerPool and returns what its run returns.
 */
#include "batch/BatchRunner.h"

#include "batch/WorkerPool.h"

// Setting abandon under the lock makes every later beginCommit fail. The wait then lets a commit
// already begun reach endCommit first.
void BatchControl::abandonAfterCommit()
{
    std::unique_lock<std::mutex> hold(commitLock);
    abandon = true;
    commitEnded.wait(hold, [this] { return !committing; });
}

bool BatchControl::beginCommit()
{
    const std::lock_guard<std::mutex> hold(commitLock);
    if (abandon)
        return false;
    committing = true;
    return true;
}

void BatchControl::endCommit()
{
    const std::lock_guard<std::mutex> hold(commitLock);
    committing = false;
    // notify_all wakes each thread blocked in abandonAfterCommit.
    commitEnded.notify_all();
}

FileConverter realConverter()
{
    return [](PrintMsgI& sink, const std::string& sofaPath, const std::string& outPath,
              const ConversionRequest& request, const std::function<bool()>& shouldAbandon,
              const CommitGate& mayCommit) {
        return convertFile(sink, sofaPath, outPath, request, shouldAbandon, mayCommit);
    };
}

BatchResult runBatch(const ConversionSettings& settings, const std::vector<BatchStep>& steps,
                     BatchListener& listener, BatchControl& control, const WorkerCommand& worker)
{
    WorkerPool pool(settings, steps, listener, control, worker);
    return pool.run();
}
