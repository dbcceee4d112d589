#include "batch/Worker.h"

#include "batch/ChildProcess.h"
#include "batch/WorkerProtocol.h"
#include "messages/MessageText.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace
{
using namespace workerprotocol;

void send(char kind, const std::string& text)
{
    const std::string bytes = record(kind, text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout); // a crash loses no finished message
}

class WorkerSink : public PrintMsgI
{
public:
    void printMsg(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        const std::string message = formatMessageV(format, args);
        va_end(args);
        send(kMessage, message);
    }
};

// Jobs come in on a thread of their own, so that an abandon, or the end of
// the input when the parent is gone, is seen while a file converts.
struct Inbox
{
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Job> jobs;
    bool ended = false;
    std::atomic<bool> abandon { false };

    bool readField(std::string& field)
    {
        field.clear();
        for (int c; (c = std::getc(stdin)) != EOF;)
        {
            if (c == '\0')
                return true;
            field += static_cast<char>(c);
        }
        return false;
    }

    void readAll()
    {
        for (int type; (type = std::getc(stdin)) != EOF;)
        {
            if (type == kAbandon)
            {
                abandon = true;
                continue;
            }
            std::vector<std::string> fields(kJobFields);
            Job job;
            bool complete = type == kJob;
            for (std::string& field : fields)
                complete = complete && readField(field);
            if (!complete || !jobFromFields(fields, job))
                break;
            const std::lock_guard<std::mutex> hold(lock);
            jobs.push_back(std::move(job));
            arrived.notify_one();
        }
        const std::lock_guard<std::mutex> hold(lock);
        ended = true;
        abandon = true;
        arrived.notify_one();
    }

    bool next(Job& job)
    {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait(hold, [this] { return ended || !jobs.empty(); });
        if (ended)
            return false;
        job = std::move(jobs.front());
        jobs.pop_front();
        return true;
    }
};

char endCode(const ConversionOutcome& outcome, bool abandoned)
{
    if (!outcome.completed)
        return abandoned ? kAbandoned : kFailed;
    return outcome.written ? kConverted : kNotWritten;
}
} // namespace

int runWorker(const char* parentId, const FileConverter& converter)
{
    bindToParent(std::strtol(parentId, nullptr, 10));
    useBinaryStandardStreams();
    Inbox inbox;
    std::thread reader([&inbox] { inbox.readAll(); });

    WorkerSink sink;
    Job job;
    while (inbox.next(job))
    {
        // Each safe point also tells the parent, at most once a second, that
        // the worker is not stuck.
        auto lastSign = std::chrono::steady_clock::now();
        const auto shouldAbandon = [&inbox, &lastSign] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSign >= std::chrono::seconds(1))
            {
                send(kAlive, {});
                lastSign = now;
            }
            return inbox.abandon.load();
        };
        const ConversionOutcome outcome = converter(sink, job.inPath, job.outPath, job.request, shouldAbandon);
        std::fflush(stdout);
        send(kEnd, std::string(1, endCode(outcome, inbox.abandon.load())) + outcome.reason);
    }
    reader.join();
    return 0;
}
