#include "batch/BatchRunner.h"

#include "batch/ChildProcess.h"
#include "batch/WorkerProtocol.h"
#include "hrtf/HrtfSet.h"
#include "messages/MessageText.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <algorithm>
#include <filesystem>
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
    // The parser and the file run on the batch's thread.
    OutputParser parser;
    std::size_t step = 0; // the step it converts
    bool busy = false;
    Clock::time_point abandonDeadline; // set when asked to abandon its file
};

// A step's progress through the pool.
struct Slot
{
    enum class State
    {
        waiting,
        running,
        done,
    };
    State state = State::waiting;
    std::vector<OutputParser::Piece> pieces; // status text and other output, in order
    std::string text;                        // the status text alone
    std::string reason;
    FileResult outcome = FileResult::converted;
    bool hidden = false; // after the step that ended the batch: never shown
};

// Converts the files of a batch in up to `jobs` worker processes. Files are
// handed out largest first, so that the longest conversions do not end up
// last on one worker while the other waits; their text is shown in walk order
// all the same, and a step that ends the batch ends it where it stands in the
// walk.
class Pool
{
public:
    Pool(Rules& rules, const std::vector<BatchStep>& steps, const WorkerCommand& command)
        : rules(rules), steps(steps), command(command), slots(steps.size()), cutoff(steps.size())
    {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].kind == BatchStep::Kind::convert)
                order.push_back(i);
        std::vector<std::uintmax_t> sizes(steps.size(), 0);
        for (std::size_t i : order)
        {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(steps[i].inPath), error);
            sizes[i] = error ? 0 : size;
        }
        std::stable_sort(order.begin(), order.end(), [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    }

    ~Pool()
    {
        for (auto& worker : workers)
            retire(*worker);
    }

    void run(int jobs)
    {
        bool abandoning = false;
        for (;;)
        {
            if (rules.control.abandon && !abandoning)
            {
                abandoning = true;
                for (auto& worker : workers)
                    abandon(*worker);
            }
            if (!rules.control.stop)
                dispatch(jobs);
            emit();
            if (finished())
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
    std::vector<Slot> slots;
    std::vector<std::size_t> order; // the files, largest first
    std::size_t nextInOrder = 0;
    std::size_t directoriesRun = 0; // every other step before this one has run
    std::size_t cutoff;             // steps from here on never start: the batch ended before them
    std::size_t nextToEmit = 0;
    bool emitting = true;           // false once a step has ended the output
    std::mutex lock;
    std::condition_variable heard;

    bool stopped() const { return rules.control.stop || rules.control.abandon; }

    bool finished() const
    {
        for (const auto& worker : workers)
            if (worker->busy)
                return false;
        if (!emitting)
            return true;
        if (!stopped() && nextInOrder < order.size())
            return false;
        return nextToEmit >= cutoff;
    }

    // Ends the batch after step: later steps never start, later files that
    // run are abandoned, and none of them is shown.
    void endAfter(std::size_t step)
    {
        if (step + 1 >= cutoff)
            return;
        cutoff = step + 1;
        for (std::size_t later = cutoff; later < slots.size(); ++later)
            slots[later].hidden = true;
        for (auto& worker : workers)
            if (worker->busy && worker->step >= cutoff)
                abandon(*worker);
    }

    // The steps other than files up to (not including) end run here, in walk
    // order: they are quick, and a file may need the directory made before it.
    void runDirectories(std::size_t end)
    {
        for (; directoriesRun < std::min(end, cutoff); ++directoriesRun)
        {
            const BatchStep& step = steps[directoriesRun];
            if (step.kind == BatchStep::Kind::convert)
                continue;
            Slot& slot = slots[directoriesRun];
            StepSink sink(slot);
            slot.outcome = runDirectoryStep(step, sink) ? FileResult::converted : FileResult::notWritten;
            slot.pieces.push_back({ kMessage, slot.text });
            slot.state = Slot::State::done;
            if (slot.outcome != FileResult::converted && step.kind == BatchStep::Kind::makeDir
                && !rules.settings.keepGoing)
                endAfter(directoriesRun);
        }
    }

    void dispatch(int jobs)
    {
        while (nextInOrder < order.size())
        {
            const std::size_t index = order[nextInOrder];
            if (index >= cutoff)
            {
                ++nextInOrder;
                continue;
            }
            Worker* idle = idleWorker(jobs);
            if (idle == nullptr)
                break;
            runDirectories(index);
            if (index >= cutoff)
                continue;
            ++nextInOrder;
            start(*idle, index);
        }
        // Once every file has started, the remaining steps run too.
        if (nextInOrder >= order.size())
            runDirectories(steps.size());
    }

    void start(Worker& worker, std::size_t index)
    {
        const BatchStep& step = steps[index];
        Slot& slot = slots[index];
        slot.state = Slot::State::running;
        rules.result.started++;
        rules.listener.fileStarted();
        if (worker.process == nullptr)
        {
            std::string error;
            if (!launch(worker, error))
            {
                finishSlot(index, FileResult::failed,
                           formatMessage("the conversion process could not be started: %s\n", error.c_str()));
                return;
            }
        }
        workerprotocol::Job job { step.inPath, step.outPath, rules.settings.request };
        job.request.options.shareCores = false; // one core for each file
        worker.busy = true;
        worker.step = index;
        worker.abandonDeadline = {};
        {
            const std::lock_guard<std::mutex> hold(lock);
            worker.lastHeard = Clock::now();
        }
        const std::string bytes = jobRecord(job);
        worker.process->write(bytes.data(), bytes.size());
    }

    // A file's end: its outcome, and a last line of its own when the worker
    // could not say it.
    void finishSlot(std::size_t index, FileResult outcome, const std::string& line = {})
    {
        Slot& slot = slots[index];
        slot.outcome = outcome;
        if (!line.empty())
        {
            slot.text += line;
            slot.pieces.push_back({ kMessage, line });
        }
        slot.state = Slot::State::done;
        if (outcome == FileResult::failed && !rules.settings.keepGoing)
            endAfter(index);
    }

    struct StepSink : public PrintMsgI
    {
        explicit StepSink(Slot& slot) : slot(slot) {}
        void printMsg(const char* format, ...) override
        {
            va_list args;
            va_start(args, format);
            slot.text += formatMessageV(format, args);
            va_end(args);
        }
        Slot& slot;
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
        worker.process = ChildProcess::start(command.arguments, error);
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

    // Ends an idle worker's process.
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
        if (worker.process == nullptr || !worker.busy || worker.abandonDeadline != Clock::time_point())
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
            Slot& slot = slots[worker.step];
            if (piece.kind == kMessage)
                slot.text += piece.text;
            if (piece.kind == 0 || piece.kind == kMessage)
                slot.pieces.push_back(std::move(piece));
            else if (piece.kind == kEnd && !piece.text.empty())
            {
                slot.reason = piece.text.substr(1);
                worker.busy = false;
                finishSlot(worker.step, outcomeOf(piece.text[0]));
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

    // The worker's output ended: it died, or was ended. Its file (if any)
    // fails; the pool starts another worker when one is needed.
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
        // Killed while writing, it leaves its writer's temporary files.
        removeTemporaryFiles(steps[worker.step].outPath);
        if (worker.abandonDeadline != Clock::time_point())
            return finishSlot(worker.step, FileResult::abandoned);
        finishSlot(worker.step, FileResult::failed,
                   because != nullptr ? formatMessage("%s\n", because)
                   : crashed          ? formatMessage("the conversion process ended by %s\n", how.c_str())
                                      : formatMessage("the conversion process ended with status %d\n", status));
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
                lost(*worker, overdue ? nullptr : "the conversion process stopped responding and was ended");
            }
        }
    }

    // Shows finished steps in walk order. After a stop, steps that never
    // started are passed over.
    void emit()
    {
        while (emitting && nextToEmit < cutoff)
        {
            Slot& slot = slots[nextToEmit];
            if (slot.state == Slot::State::waiting && stopped())
            {
                ++nextToEmit;
                continue;
            }
            if (slot.state != Slot::State::done)
                return;
            const BatchStep& step = steps[nextToEmit++];
            if (slot.hidden)
                continue;
            for (const OutputParser::Piece& piece : slot.pieces)
                piece.kind == 0 ? rules.listener.workerOutput(piece.text) : rules.listener.statusText(piece.text);
            if (!rules.finish(step, slot.text, slot.reason, slot.outcome))
            {
                emitting = false;
                endAfter(nextToEmit - 1);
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
