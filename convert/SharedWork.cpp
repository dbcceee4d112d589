/*
 * Hands out item indices from one shared atomic counter to the calling thread and, optionally, one
 * helper thread. A failure or a stop sets a shared halt flag, so neither worker takes a further
 * item. Failures are recorded under a mutex, and only the lowest failed index is kept. finish
 * joins the helper and rethrows that failure's exception. BackgroundTask runs a single task on a
 * helper thread, or later on the calling thread inside finish, and keeps its exception for finish.
 */
#include "convert/SharedWork.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct SharedWork::Run
{
    Run(std::size_t count, SharedItem item) : count(count), item(std::move(item)), failed(count) {}

    void fail(std::size_t i, std::exception_ptr error)
    {
        const std::lock_guard<std::mutex> lock(failureLock);
        // The lowest index wins. If item 7 fails and then item 3 fails on the other thread, failed
        // becomes 3 and its error replaces 7's. An item that returns false stores a null error.
        if (i < failed)
        {
            failed = i;
            failure = error;
        }
        halt = true;
    }

    // Takes items until they run out, one fails or the run halts.
    void work(const std::function<bool()>* shouldStop, int worker)
    {
        while (!halt)
        {
            // Only finish passes shouldStop; the helper passes nullptr, so stopped is written only
            // by the creating thread.
            if (shouldStop != nullptr && *shouldStop && (*shouldStop)())
            {
                stopped = true;
                halt = true;
                return;
            }
            // Each index goes to exactly one worker. The counter may run past count; any index
            // beyond count ends that worker.
            const std::size_t i = next++;
            if (i >= count)
                return;
            try
            {
                if (!item(i, worker))
                    fail(i, nullptr);
            }
            catch (...)
            {
                fail(i, std::current_exception());
            }
        }
    }

    const std::size_t count;
    const SharedItem item;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> halt{false};
    bool stopped = false;  // written by the creating thread only
    std::mutex failureLock;
    std::size_t failed;
    std::exception_ptr failure;
    std::thread helper;
};

SharedWork::SharedWork(std::size_t count, bool useHelper, SharedItem item)
    : run(std::make_unique<Run>(count, std::move(item)))
{
    if (!useHelper || count < 2 || std::thread::hardware_concurrency() < 2)
        return;
    try
    {
        // The helper holds a raw pointer to Run. This is sound because the destructor and finish
        // both join the helper before Run can be freed.
        Run* shared = run.get();
        run->helper = std::thread([shared] { shared->work(nullptr, 1); });
    }
    catch (const std::system_error&)
    {
        // no thread to be had: finish() does it all
    }
}

SharedWork::~SharedWork()
{
    run->halt = true;
    if (run->helper.joinable())
        run->helper.join();
}

SharedWorkResult SharedWork::finish(const std::function<bool()>& shouldStop)
{
    run->work(&shouldStop, 0);
    if (run->helper.joinable())
        run->helper.join();
    if (run->failure)
        std::rethrow_exception(run->failure);
    // failed still holds count, from the constructor, when no item failed.
    return {run->failed, run->stopped};
}

SharedWorkResult shareWork(std::size_t count, bool useHelper, const SharedItem& item,
                           const std::function<bool()>& shouldStop)
{
    return SharedWork(count, useHelper, item).finish(shouldStop);
}

BackgroundTask::BackgroundTask(bool useHelper, std::function<void()> work) : task(std::move(work))
{
    if (!useHelper || std::thread::hardware_concurrency() < 2)
        return;
    try
    {
        helper = std::thread([this] { run(); });
        // ran is set only once the thread has started. If creating it throws, ran stays false and
        // finish runs the task here instead.
        ran = true;
    }
    catch (const std::system_error&)
    {
        // no thread to be had: finish() does it
    }
}

BackgroundTask::~BackgroundTask()
{
    if (helper.joinable())
        helper.join();
}

void BackgroundTask::run()
{
    try
    {
        task();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
}

void BackgroundTask::finish()
{
    if (helper.joinable())
        helper.join();
    if (!ran)
    {
        ran = true;
        run();
    }
    if (failure)
        std::rethrow_exception(failure);
}
