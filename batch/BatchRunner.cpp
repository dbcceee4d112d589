#include "batch/BatchRunner.h"

#include "batch/ChildProcess.h"
#include "batch/WorkerProtocol.h"
#include "hrtf/HrtfSet.h"
#include "messages/MessageText.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace workerprotocol;

// How long an abandoned worker may take to reach a safe point before it is killed.
constexpr auto kAbandonGrace = std::chrono::seconds(2);

enum class FileResult
{
    converted,
    notWritten, // reported failure; the batch goes on
    failed,     // the batch ends here unless it keeps going
    abandoned,  // nothing written; the batch ends
};

// The sink of a conversion in this process: each message goes on at once,
// and the whole text is kept for the failure's reason.
class ForwardingSink : public PrintMsgI
{
public:
    explicit ForwardingSink(BatchListener& listener) : listener(listener) {}

    void printMsg(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        const std::string message = formatMessageV(format, args);
        va_end(args);
        text += message;
        listener.statusText(message);
    }

    std::string text;

private:
    BatchListener& listener;
};

// The rules every batch follows, whichever way its files are converted.
struct Rules
{
    const ConversionSettings& settings;
    BatchListener& listener;
    BatchControl& control;
    BatchResult result;

    void printAborted()
    {
        if (!result.aborted)
            listener.statusText("Aborted by user\n");
        result.aborted = true;
    }

    // A finished step whose text has been sent; returns false when the batch ends.
    bool finish(const BatchStep& step, const std::string& text, const std::string& reason, FileResult outcome)
    {
        if (outcome == FileResult::abandoned)
        {
            printAborted();
            return false;
        }
        if (outcome != FileResult::converted)
        {
            result.failed++;
            listener.stepFailed(stepPath(step), reason.empty() ? lastLine(text) : reason);
        }
        if (step.kind == BatchStep::Kind::convert)
            listener.fileFinished();
        const bool ends = outcome == FileResult::failed
                          || (outcome == FileResult::notWritten && step.kind == BatchStep::Kind::makeDir);
        return !ends || settings.keepGoing;
    }
};

FileResult resultOf(const ConversionOutcome& outcome, bool abandoned)
{
    if (!outcome.completed)
        return abandoned ? FileResult::abandoned : FileResult::failed;
    return outcome.written ? FileResult::converted : FileResult::notWritten;
}

void runInProcess(Rules& rules, const std::vector<BatchStep>& steps, const FileConverter& converter,
                  RunningFile* running)
{
    for (const BatchStep& step : steps)
    {
        if (rules.control.stop)
            return rules.printAborted();
        ForwardingSink sink(rules.listener);
        FileResult outcome = FileResult::converted;
        std::string reason;
        if (step.kind != BatchStep::Kind::convert)
            outcome = runDirectoryStep(step, sink) ? FileResult::converted : FileResult::notWritten;
        else
        {
            if (running != nullptr)
                running->set(step.outPath);
            rules.result.started++;
            rules.listener.fileStarted();
            const ConversionOutcome converted = converter(sink, step.inPath, step.outPath, rules.settings.request,
                                                          [&rules] { return rules.control.abandon.load(); });
            if (running != nullptr)
                running->set({});
            outcome = resultOf(converted, rules.control.abandon);
            reason = converted.reason;
        }
        if (!rules.finish(step, sink.text, reason, outcome))
            return;
    }
}

// One worker process and what it has said.
struct Worker
{
    std::unique_ptr<ChildProcess> process;
    std::thread reader;
    // Filled by the reader thread, under the pool's lock.
    std::string received;
    bool closed = false;
    Clock::time_point lastHeard;
    // The parser and the job run on the batch's thread.
    OutputParser parser;
    std::size_t job = 0;   // index into the window of running steps
    bool busy = false;
    Clock::time_point abandonDeadline; // set when asked to abandon its file
};

struct Job
{
    std::size_t step = 0;
    std::string text;     // status text, and the worker's other output, in order
    std::vector<OutputParser::Piece> pieces;
    std::string reason;
    bool done = false;
    bool discarded = false; // after the step that ended the batch: never shown
    FileResult outcome = FileResult::converted;
};

class Pool
{
public:
    Pool(Rules& rules, const std::vector<BatchStep>& steps, const WorkerCommand& command)
        : rules(rules), steps(steps), command(command)
    {
    }

    ~Pool()
    {
        for (auto& worker : workers)
            retire(*worker);
    }

    void run(int jobs)
    {
        std::size_t next = 0;
        bool ended = false;
        bool abandoning = false;
        for (;;)
        {
            if (rules.control.stop)
                ended = true;
            if (rules.control.abandon && !abandoning)
            {
                abandoning = true;
                for (auto& worker : workers)
                    abandon(*worker);
            }
            while (!ended && next < steps.size() && startNext(next, jobs, ended))
                ++next;
            emitFinished(ended);
            if (window.empty() && (ended || next >= steps.size()))
                break;
            waitForWorkers();
        }
        if (rules.control.stop || rules.control.abandon)
            rules.printAborted();
    }

private:
    Rules& rules;
    const std::vector<BatchStep>& steps;
    const WorkerCommand& command;
    std::vector<std::unique_ptr<Worker>> workers;
    std::deque<Job> window; // steps started and not yet emitted, in walk order
    std::size_t windowStart = 0; // jobs emitted so far
    std::mutex lock;
    std::condition_variable heard;

    Job& jobAt(std::size_t index) { return window[index - windowStart]; }

    // Starts steps[next] if it can start now; false when it must wait for a worker.
    bool startNext(std::size_t next, int jobs, bool& ended)
    {
        const BatchStep& step = steps[next];
        Job job;
        job.step = next;
        if (step.kind != BatchStep::Kind::convert)
        {
            // Directory steps are quick: done here, in their place in the order.
            StepSink sink(job);
            job.outcome = runDirectoryStep(step, sink) ? FileResult::converted : FileResult::notWritten;
            job.done = true;
            if (job.outcome != FileResult::converted && step.kind == BatchStep::Kind::makeDir
                && !rules.settings.keepGoing)
                ended = true;
            window.push_back(std::move(job));
            return true;
        }
        Worker* idle = idleWorker(jobs);
        if (idle == nullptr)
            return false;
        rules.result.started++;
        rules.listener.fileStarted();
        window.push_back(std::move(job));
        const std::size_t index = windowStart + window.size() - 1;
        if (idle->process == nullptr)
        {
            std::string error;
            if (!launch(*idle, error))
            {
                Job& failed = jobAt(index);
                failed.text = formatMessage("the conversion process could not be started: %s\n", error.c_str());
                failed.outcome = FileResult::failed;
                failed.done = true;
                return true;
            }
        }
        workerprotocol::Job record { step.inPath, step.outPath, rules.settings.request };
        record.request.options.shareCores = false; // one core for each file
        idle->busy = true;
        idle->job = index;
        {
            const std::lock_guard<std::mutex> hold(lock);
            idle->lastHeard = Clock::now();
        }
        const std::string bytes = jobRecord(record);
        idle->abandonDeadline = {};
        idle->process->write(bytes.data(), bytes.size());
        return true;
    }

    struct StepSink : public PrintMsgI
    {
        explicit StepSink(Job& job) : job(job) {}
        void printMsg(const char* format, ...) override
        {
            va_list args;
            va_start(args, format);
            job.text += formatMessageV(format, args);
            va_end(args);
        }
        Job& job;
    };

    Worker* idleWorker(int jobs)
    {
        for (auto& worker : workers)
            if (!worker->busy)
                return worker.get();
        if (static_cast<int>(workers.size()) >= jobs)
            return nullptr;
        workers.push_back(std::make_unique<Worker>());
        return workers.back().get();
    }

    bool launch(Worker& worker, std::string& error)
    {
        std::vector<std::string> arguments = command.arguments;
        worker.process = ChildProcess::start(arguments, error);
        if (worker.process == nullptr)
            return false;
        worker.closed = false;
        worker.received.clear();
        worker.parser = OutputParser();
        ChildProcess* process = worker.process.get();
        Worker* self = &worker;
        worker.reader = std::thread([this, process, self] {
            char buffer[65536];
            for (;;)
            {
                const std::size_t n = process->read(buffer, sizeof buffer);
                const std::lock_guard<std::mutex> hold(lock);
                if (n == 0)
                {
                    self->closed = true;
                    heard.notify_one();
                    return;
                }
                self->received.append(buffer, n);
                self->lastHeard = Clock::now();
                heard.notify_one();
            }
        });
        return true;
    }

    // Ends a worker's process and forgets it; the pool starts another when needed.
    void retire(Worker& worker)
    {
        if (worker.process == nullptr)
            return;
        worker.process->closeInput();
        worker.process->kill();
        if (worker.reader.joinable())
            worker.reader.join();
        bool crashed = false;
        std::string how;
        worker.process->wait(crashed, how);
        worker.process.reset();
        worker.busy = false;
    }

    void abandon(Worker& worker)
    {
        if (worker.process == nullptr)
            return;
        const char abandonRecord = kAbandon;
        worker.process->write(&abandonRecord, 1);
        worker.abandonDeadline = Clock::now() + kAbandonGrace;
    }

    void waitForWorkers()
    {
        std::unique_lock<std::mutex> hold(lock);
        heard.wait_for(hold, std::chrono::milliseconds(100), [this] {
            for (const auto& worker : workers)
                if (!worker->received.empty() || (worker->closed && worker->process != nullptr))
                    return true;
            return false;
        });
        std::vector<std::pair<Worker*, std::string>> arrived;
        for (auto& worker : workers)
        {
            arrived.emplace_back(worker.get(), std::move(worker->received));
            worker->received.clear();
        }
        hold.unlock();
        for (auto& [worker, bytes] : arrived)
            take(*worker, bytes);
        checkSilence();
    }

    void take(Worker& worker, const std::string& bytes)
    {
        for (OutputParser::Piece& piece : worker.parser.feed(bytes.data(), bytes.size()))
        {
            if (!worker.busy)
                continue;
            Job& job = jobAt(worker.job);
            if (piece.kind == 0 || piece.kind == kMessage)
                job.pieces.push_back(piece);
            if (piece.kind == kMessage)
                job.text += piece.text;
            else if (piece.kind == kEnd && !piece.text.empty())
            {
                job.outcome = outcomeOf(piece.text[0]);
                job.reason = piece.text.substr(1);
                job.done = true;
                worker.busy = false;
            }
        }
        bool closed = false;
        {
            const std::lock_guard<std::mutex> hold(lock);
            closed = worker.closed && worker.received.empty();
        }
        if (closed && worker.process != nullptr)
            lost(worker);
    }

    static FileResult outcomeOf(char code)
    {
        switch (code)
        {
        case kConverted: return FileResult::converted;
        case kNotWritten: return FileResult::notWritten;
        case kAbandoned: return FileResult::abandoned;
        default: return FileResult::failed;
        }
    }

    // The worker's output ended: it died, or was ended. Its file (if any) fails.
    void lost(Worker& worker, const char* because = nullptr)
    {
        if (worker.reader.joinable())
            worker.reader.join();
        bool crashed = false;
        std::string how;
        worker.process->closeInput();
        const int status = worker.process->wait(crashed, how);
        worker.process.reset();
        if (!worker.busy)
            return;
        worker.busy = false;
        Job& job = jobAt(worker.job);
        job.done = true;
        if (rules.control.abandon)
            job.outcome = FileResult::abandoned;
        else
        {
            job.outcome = FileResult::failed;
            const std::string line = because != nullptr
                ? formatMessage("%s\n", because)
                : crashed ? formatMessage("the conversion process ended by %s\n", how.c_str())
                          : formatMessage("the conversion process ended with status %d\n", status);
            job.text += line;
            job.pieces.push_back({ kMessage, line });
        }
        // Killed while writing, it leaves its writer's temporary files.
        removeTemporaryFiles(steps[job.step].outPath);
    }

    void checkSilence()
    {
        const auto now = Clock::now();
        for (auto& worker : workers)
        {
            if (worker->process == nullptr || !worker->busy)
                continue;
            Clock::time_point last;
            {
                const std::lock_guard<std::mutex> hold(lock);
                last = worker->lastHeard;
            }
            const bool hung = now - last > std::chrono::milliseconds(command.silenceLimitMs);
            const bool overdue = worker->abandonDeadline != Clock::time_point() && now >= worker->abandonDeadline;
            if (hung || overdue)
            {
                worker->process->kill();
                lost(*worker, hung ? "the conversion process stopped responding and was ended" : nullptr);
            }
        }
    }

    // Emits finished steps in walk order.
    void emitFinished(bool& ended)
    {
        while (!window.empty() && window.front().done)
        {
            Job job = std::move(window.front());
            window.pop_front();
            ++windowStart;
            if (job.discarded)
                continue;
            for (const OutputParser::Piece& piece : job.pieces)
                piece.kind == 0 ? rules.listener.workerOutput(piece.text) : rules.listener.statusText(piece.text);
            if (job.pieces.empty() && !job.text.empty())
                rules.listener.statusText(job.text);
            if (!rules.finish(steps[job.step], job.text, job.reason, job.outcome) && !ended)
            {
                ended = true;
                // Files after the end are not shown, as with one job; those
                // still running are abandoned.
                for (Job& later : window)
                    later.discarded = true;
                for (auto& worker : workers)
                    if (worker->busy)
                        abandon(*worker);
            }
        }
    }
};
} // namespace

void RunningFile::set(const std::string& value)
{
    const std::lock_guard<std::mutex> hold(lock);
    path = value;
}

std::string RunningFile::get() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return path;
}

std::string lastLine(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    const std::size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end - start);
}

FileConverter realConverter()
{
    return [](PrintMsgI& sink, const std::string& sofaPath, const std::string& outPath,
              const ConversionRequest& request, const std::function<bool()>& shouldAbandon) {
        return convertFile(sink, sofaPath, outPath, request, shouldAbandon);
    };
}

BatchResult runBatch(const ConversionSettings& settings, const std::vector<BatchStep>& steps,
                     BatchListener& listener, BatchControl& control, const FileConverter& converter,
                     const WorkerCommand& worker, RunningFile* running)
{
    Rules rules { settings, listener, control, {} };
    // A single file keeps both cores to itself.
    if (settings.jobs > 1 && countConversions(steps) > 1 && !worker.arguments.empty())
    {
        Pool pool(rules, steps, worker);
        pool.run(settings.jobs);
    }
    else
        runInProcess(rules, steps, converter, running);
    return rules.result;
}
