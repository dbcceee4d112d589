// A worker double for the batch, window and command-line tests: the real
// worker, except for files whose names say otherwise:
//   "crash": ends the process after its first message;
//   "hang":  never comes back, and passes no safe point;
//   "slow":  each safe point takes 20 ms, on one thread, so the file outlasts any short wait;
//   "stuck": its first safe point takes 1.5 s (a long call into a library);
//   "late":  its set takes 300 ms to go in place once it may.

#include "batch/Worker.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ConversionOutcome convert(PrintMsgI& sink, const std::string& in, const std::string& out,
                          const ConversionRequest& request, const std::function<bool()>& shouldAbandon,
                          const CommitGate& mayCommit)
{
    const auto has = [&in](const char* what) { return in.find(what) != std::string::npos; };
    if (has("crash") || has("hang"))
    {
        sink.printMsg("==========\nSOFA filename: %s\n", in.c_str());
        if (has("crash"))
            std::abort();
        sleepMs(3600 * 1000);
    }
    std::atomic<bool> first { true };
    const std::function<bool()> safePoint = [&] {
        if (has("slow"))
            sleepMs(20);
        if (has("stuck") && first.exchange(false))
            sleepMs(1500);
        return shouldAbandon();
    };
    // One thread, so that every safe point of the file is a slowed one.
    ConversionRequest oneThread = request;
    oneThread.options.shareCores = oneThread.options.shareCores && !has("slow");
    const CommitGate gate = [&] {
        const bool may = mayCommit();
        if (has("late"))
            sleepMs(300);
        return may;
    };
    return realConverter()(sink, in, out, oneThread, safePoint, gate);
}
} // namespace

int main(int argc, char* argv[])
{
    if (!isWorkerInvocation(argc, argv))
        return 2;
    return runWorker(argv[2], convert);
}
