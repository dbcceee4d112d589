#include "batch/Worker.h"

#include "batch/ChildProcess.h"
#include "batch/WorkerProtocol.h"
#include "messages/TextSink.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
using namespace workerprotocol;

// Records may come from the converter's threads and the standard error
// reader at once: one at a time.
std::mutex sending;

void send(char kind, const std::string& text)
{
    const std::string bytes = record(kind, text);
    const std::lock_guard<std::mutex> hold(sending);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout); // a crash loses no finished message
}

class WorkerSink : public TextSink
{
    void take(const std::string& message) override { send(kMessage, message); }
};

// What the parent says, read on a thread of its own so that an abandon, or
// the end of the input when the parent is gone, is seen while a file
// converts. Jobs are numbered from 1 as they arrive; an abandon or a commit
// answer concerns the last job that arrived before it (the parent sends the
// next job only after the previous one has ended).
struct Inbox
{
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Job> jobs;
    bool ended = false;
    std::size_t jobsRead = 0;
    std::size_t abandoned = 0;   // the last job abandoned
    std::size_t answered = 0;    // the last job whose commit was answered
    bool commit = false;         // that answer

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
            if (type == kAbandon || type == kCommit || type == kDiscard)
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (type == kAbandon)
                    abandoned = jobsRead;
                else
                {
                    answered = jobsRead;
                    commit = type == kCommit;
                }
                arrived.notify_all();
                continue;
            }
            std::vector<std::string> fields(jobFieldCount());
            Job job;
            bool complete = type == kJob;
            for (std::string& field : fields)
                complete = complete && readField(field);
            if (!complete || !jobFromFields(fields, job))
                break;
            const std::lock_guard<std::mutex> hold(lock);
            jobs.push_back(std::move(job));
            ++jobsRead;
            arrived.notify_all();
        }
        const std::lock_guard<std::mutex> hold(lock);
        ended = true;
        arrived.notify_all();
    }

    // The next job and its number; false when the input has ended.
    bool next(Job& job, std::size_t& number)
    {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait(hold, [this] { return ended || !jobs.empty(); });
        if (ended)
            return false;
        job = std::move(jobs.front());
        jobs.pop_front();
        number = jobsRead - jobs.size();
        return true;
    }

    bool isAbandoned(std::size_t number)
    {
        const std::lock_guard<std::mutex> hold(lock);
        return ended || abandoned == number;
    }

    // Waits for the parent's word on job number's staged files.
    bool mayCommit(std::size_t number)
    {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait(hold, [this, number] { return ended || abandoned == number || answered == number; });
        return !ended && abandoned != number && answered == number && commit;
    }
};

// Everything the process writes to its standard error, collected per job:
// the libraries write there on their own, and the parent shows it with the
// job's other text, in walk order. A NUL byte (text holds none) written
// after a job's last output marks where that job's text ends.
class ErrorOutput
{
public:
    ErrorOutput() : descriptor(captureStandardError())
    {
        if (descriptor >= 0)
            reader = std::thread([this] { readAll(); });
    }

    ~ErrorOutput()
    {
        if (reader.joinable())
            reader.detach(); // blocked on a pipe that ends with the process
    }

    // What was written since the last call.
    std::string take()
    {
        if (descriptor < 0)
            return {};
        std::fflush(stderr);
        std::cerr.flush();
        std::unique_lock<std::mutex> hold(lock);
        const std::size_t wanted = ++marksWritten;
        hold.unlock();
        writeStandardError("", 1);
        hold.lock();
        arrived.wait(hold, [this, wanted] { return marksSeen >= wanted || closed; });
        std::string text;
        text.swap(collected);
        return text;
    }

private:
    void readAll()
    {
        char buffer[4096];
        for (std::size_t n; (n = readCaptured(descriptor, buffer, sizeof buffer)) > 0;)
        {
            const std::lock_guard<std::mutex> hold(lock);
            for (std::size_t i = 0; i < n; ++i)
            {
                if (buffer[i] == '\0')
                    ++marksSeen;
                else
                    collected += buffer[i];
            }
            arrived.notify_all();
        }
        const std::lock_guard<std::mutex> hold(lock);
        closed = true;
        arrived.notify_all();
    }

    const int descriptor;
    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    std::string collected;
    std::size_t marksWritten = 0;
    std::size_t marksSeen = 0;
    bool closed = false;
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
    ErrorOutput errors;
    Inbox inbox;
    std::thread reader([&inbox] { inbox.readAll(); });

    WorkerSink sink;
    Job job;
    std::size_t number = 0;
    while (inbox.next(job, number))
    {
        // Each safe point also tells the parent, at most once a second, that
        // the worker is not stuck.
        std::mutex signLock;
        auto lastSign = std::chrono::steady_clock::now();
        const auto shouldAbandon = [&inbox, &lastSign, &signLock, number] {
            const auto now = std::chrono::steady_clock::now();
            {
                const std::lock_guard<std::mutex> hold(signLock);
                if (now - lastSign >= std::chrono::seconds(1))
                {
                    send(kAlive, {});
                    lastSign = now;
                }
            }
            return inbox.isAbandoned(number);
        };
        bool discarded = false;
        const CommitGate mayCommit = [&inbox, &discarded, number] {
            send(kReady, {});
            discarded = !inbox.mayCommit(number);
            return !discarded;
        };
        const ConversionOutcome outcome =
            converter(sink, job.inPath, job.outPath, job.request, shouldAbandon, mayCommit);
        std::fflush(stdout);
        const std::string errorText = errors.take();
        if (!errorText.empty())
            send(kErrorOutput, errorText);
        send(kEnd, std::string(1, endCode(outcome, discarded || inbox.isAbandoned(number))) + outcome.reason);
    }
    reader.join();
    return 0;
}

WorkerCommand workerCommandOf(const std::string& program)
{
    WorkerCommand command;
    command.arguments = { program, kWorkerArgument, std::to_string(currentProcessId()) };
    return command;
}

WorkerCommand thisProgramAsWorker(const char* argv0)
{
    const juce::File self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    return workerCommandOf(self.existsAsFile() || argv0 == nullptr ? self.getFullPathName().toStdString()
                                                                    : std::string(argv0));
}

bool isWorkerInvocation(int argc, const char* const* argv)
{
    return argc == 3 && std::string(argv[1]) == kWorkerArgument;
}
