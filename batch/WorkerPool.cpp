#include "batch/WorkerPool.h"

#include "batch/ChildProcess.h"
#include "batch/WorkerProtocol.h"
#include "files/StagedFiles.h"
#include "messages/MessageText.h"
#include "messages/TextSink.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace workerprotocol;

// How long an abandoned worker may take to reach a safe point before it is
// killed: short, so that a second Ctrl-C, a request to terminate or the
// window's forced stop take effect within a second, also when the file
// library is stuck.
constexpr auto kAbandonGrace = std::chrono::milliseconds(500);
// How often the batch looks at its flags while no worker says anything.
constexpr auto kPoll = std::chrono::milliseconds(100);

enum class FileResult
{
    converted,
    notWritten, // reported failure; the batch goes on
    failed,     // the batch ends here unless it keeps going
    abandoned,  // nothing written; the batch ends
};

FileResult outcomeOf(char code)
{
    switch (code)
    {
    case kConverted: return FileResult::converted;
    case kNotWritten: return FileResult::notWritten;
    case kAbandoned: return FileResult::abandoned;
    default: return FileResult::failed;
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
    // The rest is the batch thread's.
    OutputParser parser;
    std::size_t step = 0;   // the step it converts
    bool busy = false;
    bool ready = false;     // its set is staged and waits for the word to commit
    bool answered = false;  // that word was sent
    bool committing = false;
    Clock::time_point abandonDeadline; // set when asked to abandon its file
};

// A step's progress. Pieces keep the status text, the worker's other output
// and its standard error in the order they came.
struct Slot
{
    enum class State
    {
        waiting,
        running,
        done,
    };
    State state = State::waiting;
    std::vector<OutputParser::Piece> pieces;
    std::size_t shown = 0; // pieces shown: the file at the head of the batch shows as it goes
    std::string text; // the status text alone
    std::string reason;
    FileResult outcome = FileResult::converted;
    bool madeDirectory = false; // a makeDir that created its directory
};

class StepSink : public TextSink
{
public:
    explicit StepSink(Slot& slot) : slot(slot) {}

private:
    void take(const std::string& message) override { slot.text += message; }
    Slot& slot;
};

} // namespace

// Converts the files of a batch in up to settings.jobs worker processes and
// shows each step whole in walk order. A file's
// set goes in place only once every step before it has been shown and the
// batch goes on; a step that ends the batch abandons the files after it.
class WorkerPool::Impl
{
public:
    Impl(const ConversionSettings& settings, const std::vector<BatchStep>& steps, BatchListener& listener,
         BatchControl& control, const WorkerCommand& command)
        : settings(settings), steps(steps), listener(listener), control(control), command(command),
          slots(steps.size()), cutoff(steps.size()), shareCores(settings.jobs <= 1 || countConversions(steps) <= 1)
    {
        std::vector<std::uintmax_t> sizes(steps.size(), 0);
        for (std::size_t index = 0; index < steps.size(); ++index)
            if (steps[index].kind == BatchStep::Kind::convert)
            {
                std::error_code error;
                const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(steps[index].inPath), error);
                sizes[index] = error ? 0 : size;
                bySize.push_back(index);
            }
        std::stable_sort(bySize.begin(), bySize.end(),
                         [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    }

    ~Impl()
    {
        for (auto& worker : workers)
            retire(*worker);
    }

    BatchResult run()
    {
        bool abandoning = false;
        for (;;)
        {
            if (control.abandon && !abandoning)
            {
                abandoning = true;
                for (auto& worker : workers)
                    abandon(*worker);
            }
            if (!stopped())
                dispatch();
            emit();
            if (finished())
                break;
            waitForWorkers();
        }
        removeDirectoriesAfterTheEnd();
        return result;
    }

private:
    const ConversionSettings& settings;
    const std::vector<BatchStep>& steps;
    BatchListener& listener;
    BatchControl& control;
    const WorkerCommand& command;
    BatchResult result;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<Slot> slots;
    std::size_t cutoff;              // steps from here on never show: the batch ended before them
    std::vector<std::size_t> bySize; // the files, largest first
    std::size_t nextToShow = 0;
    const bool shareCores;           // a lone worker may use both cores for its file
    std::mutex lock;
    std::condition_variable heard;

    bool stopped() const { return control.stop || control.abandon; }

    bool finished() const
    {
        for (const auto& worker : workers)
            if (worker->busy)
                return false;
        return nextToShow >= cutoff;
    }

    void printAborted()
    {
        if (!result.aborted)
            listener.statusText("Aborted by user\n");
        result.aborted = true;
    }

    // The batch ends before step: it and every later step never show, and
    // later files that run are abandoned.
    void endBefore(std::size_t step)
    {
        if (step >= cutoff)
            return;
        cutoff = step;
        for (auto& worker : workers)
            if (worker->busy && worker->step >= cutoff)
                abandon(*worker);
    }

    // A step other than a file, run here: they are quick, and a file may need
    // the directory made before it.
    void runStep(std::size_t index)
    {
        const BatchStep& step = steps[index];
        Slot& slot = slots[index];
        std::error_code error;
        const bool existed = step.kind == BatchStep::Kind::makeDir
                             && std::filesystem::is_directory(std::filesystem::u8path(step.outPath), error);
        StepSink sink(slot);
        slot.outcome = runNonConversionStep(step, sink) ? FileResult::converted : FileResult::notWritten;
        slot.madeDirectory = step.kind == BatchStep::Kind::makeDir && !existed
                             && slot.outcome == FileResult::converted;
        slot.pieces.push_back({ kMessage, slot.text });
        slot.state = Slot::State::done;
        if (slot.outcome != FileResult::converted && step.kind == BatchStep::Kind::makeDir && !settings.keepGoing)
            endBefore(index + 1);
    }

    // Hands out files, largest first, so that the longest conversions do not
    // end up last with the other workers idle. One place is kept for the
    // earliest file not yet handed out: the last free worker always takes it,
    // so the file whose set goes in place next is always running and workers
    // waiting for their turn can never wait for one another.
    void dispatch()
    {
        for (;;)
        {
            Worker* idle = idleWorker();
            if (idle == nullptr)
                return;
            const std::size_t index = busyWorkers() + 1 >= maxWorkers() ? earliestWaitingFile() : largestWaitingFile();
            if (index >= cutoff)
                return;
            for (std::size_t before = nextToShow; before < index && before < cutoff; ++before)
                if (slots[before].state == Slot::State::waiting && steps[before].kind != BatchStep::Kind::convert)
                    runStep(before);
            if (index >= cutoff)
                return;
            start(*idle, index);
        }
    }

    // The files not handed out yet, in walk order and by size; cutoff when none is left.
    std::size_t earliestWaitingFile() const
    {
        for (std::size_t index = nextToShow; index < cutoff; ++index)
            if (steps[index].kind == BatchStep::Kind::convert && slots[index].state == Slot::State::waiting)
                return index;
        return cutoff;
    }

    std::size_t largestWaitingFile() const
    {
        for (const std::size_t index : bySize)
            if (index < cutoff && slots[index].state == Slot::State::waiting)
                return index;
        return cutoff;
    }

    int maxWorkers() const { return settings.jobs > 1 ? 2 * settings.jobs : 1; }

    int busyWorkers() const
    {
        int busy = 0;
        for (const auto& worker : workers)
            busy += worker->busy ? 1 : 0;
        return busy;
    }

    // A worker whose set waits for its turn to go in place converts nothing:
    // while it waits, another may start the next file, so that one long file
    // does not hold up the others. At most `jobs` convert at once, and as many
    // more may wait (each holds its converted set in memory meanwhile); one job
    // keeps one worker.
    Worker* idleWorker()
    {
        const int jobs = std::max(settings.jobs, 1);
        int converting = 0;
        for (const auto& worker : workers)
            converting += worker->busy && !(worker->ready && !worker->answered) ? 1 : 0;
        if (converting >= jobs)
            return nullptr;
        for (auto& worker : workers)
            if (!worker->busy)
                return worker.get();
        if (static_cast<int>(workers.size()) >= maxWorkers())
            return nullptr;
        workers.push_back(std::make_unique<Worker>());
        return workers.back().get();
    }

    void start(Worker& worker, std::size_t index)
    {
        const BatchStep& step = steps[index];
        slots[index].state = Slot::State::running;
        result.started++;
        listener.fileStarted();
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
        Job job { step.inPath, step.outPath, settings.request };
        job.request.options.shareCores = job.request.options.shareCores && shareCores;
        worker.busy = true;
        worker.step = index;
        worker.ready = worker.answered = worker.committing = false;
        worker.abandonDeadline = {};
        heardNow(worker);
        const std::string bytes = jobRecord(job);
        worker.process->write(bytes.data(), bytes.size());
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

    // Silence is counted from now.
    void heardNow(Worker& worker)
    {
        const std::lock_guard<std::mutex> hold(lock);
        worker.lastHeard = Clock::now();
    }

    // Waits for the worker's process to end (ended at once with kill) and
    // lets it go; returns its status as ChildProcess::wait does.
    int reap(Worker& worker, bool kill, bool& crashed, std::string& how)
    {
        worker.process->closeInput();
        if (kill)
            worker.process->kill();
        if (worker.reader.joinable())
            worker.reader.join();
        const int status = worker.process->wait(crashed, how);
        worker.process.reset();
        return status;
    }

    // Ends a worker's process; the next file gets a new one.
    void retire(Worker& worker)
    {
        bool crashed = false;
        std::string how;
        if (worker.process != nullptr)
            reap(worker, true, crashed, how);
    }

    void send(Worker& worker, char kind)
    {
        worker.process->write(&kind, 1);
    }

    void abandon(Worker& worker)
    {
        if (worker.process == nullptr || !worker.busy || worker.abandonDeadline != Clock::time_point())
            return;
        send(worker, kAbandon);
        worker.abandonDeadline = Clock::now() + kAbandonGrace;
    }

    // The word for the worker whose set waits at the head of the batch.
    void answer(Worker& worker)
    {
        if (!worker.ready || worker.answered)
            return;
        worker.answered = true;
        worker.committing = control.beginCommit();
        // Its silence counts from the word on: it may have waited longer
        // than the hang limit for its turn.
        heardNow(worker);
        send(worker, worker.committing ? kCommit : kDiscard);
    }

    Worker* workerOf(std::size_t index)
    {
        for (auto& worker : workers)
            if (worker->busy && worker->step == index)
                return worker.get();
        return nullptr;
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
        if (outcome == FileResult::failed && !settings.keepGoing)
            endBefore(index + 1);
    }

    // The worker is done with its file: a file that did not convert takes
    // its process with it, so that nothing it left in the libraries meets
    // the next file.
    void jobEnded(Worker& worker, FileResult outcome, const std::string& line = {})
    {
        worker.busy = false;
        if (worker.committing)
            control.endCommit();
        worker.committing = false;
        finishSlot(worker.step, outcome, line);
        if (outcome != FileResult::converted)
            retire(worker);
    }

    void waitForWorkers()
    {
        std::unique_lock<std::mutex> hold(lock);
        heard.wait_for(hold, kPoll, [this] {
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
            if (piece.kind == 0 || piece.kind == kMessage || piece.kind == kErrorOutput)
                slot.pieces.push_back(std::move(piece));
            else if (piece.kind == kReady)
                worker.ready = true;
            else if (piece.kind == kEnd && !piece.text.empty())
            {
                slot.reason = piece.text.substr(1);
                jobEnded(worker, outcomeOf(piece.text[0]));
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

    // The worker's output ended: it died, or was ended. Its file (if any)
    // fails, or counts as abandoned when it was asked to abandon it.
    void lost(Worker& worker, const char* because = nullptr)
    {
        bool crashed = false;
        std::string how;
        const int status = reap(worker, false, crashed, how);
        if (!worker.busy)
            return;
        // Killed while writing, it leaves its writer's temporary files.
        removeTemporaryFiles(steps[worker.step].outPath);
        if (worker.abandonDeadline != Clock::time_point())
            return jobEnded(worker, FileResult::abandoned);
        jobEnded(worker, FileResult::failed,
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
            // Waiting for the word to commit is no silence of its own.
            const bool waiting = worker->ready && !worker->answered;
            const bool hung = !waiting && now - last > std::chrono::milliseconds(command.silenceLimitMs);
            const bool overdue = worker->abandonDeadline != Clock::time_point() && now >= worker->abandonDeadline;
            if (hung || overdue)
            {
                worker->process->kill();
                lost(*worker, overdue ? nullptr : "the conversion process stopped responding and was ended");
            }
        }
    }

    // The rules every batch follows, for a step whose text has been shown;
    // false when the batch ends.
    bool finish(const BatchStep& step, const Slot& slot)
    {
        if (slot.outcome == FileResult::abandoned)
        {
            printAborted();
            return false;
        }
        if (slot.outcome != FileResult::converted)
        {
            result.failed++;
            listener.stepFailed(stepPath(step), slot.reason.empty() ? lastLine(slot.text) : slot.reason);
        }
        if (step.kind == BatchStep::Kind::convert)
            listener.fileFinished();
        const bool ends = slot.outcome == FileResult::failed
                          || (slot.outcome == FileResult::notWritten && step.kind == BatchStep::Kind::makeDir);
        return !ends || settings.keepGoing;
    }

    // Shows the steps in walk order (the one at the head as it goes, the
    // others once they are done), lets the file at the head put its set in
    // place, and runs the steps other than files that come next. A stop ends
    // the batch before the first step that has not started.
    void emit()
    {
        while (nextToShow < cutoff)
        {
            const std::size_t index = nextToShow;
            Slot& slot = slots[index];
            if (slot.state == Slot::State::waiting)
            {
                if (stopped())
                {
                    printAborted();
                    return endBefore(index);
                }
                if (steps[index].kind == BatchStep::Kind::convert)
                    return;
                runStep(index);
            }
            showPieces(slot);
            if (slot.state == Slot::State::running)
            {
                if (Worker* worker = workerOf(index))
                    answer(*worker);
                return;
            }
            ++nextToShow;
            if (!finish(steps[index], slot))
                endBefore(index + 1);
        }
    }

    void showPieces(Slot& slot)
    {
        for (; slot.shown < slot.pieces.size(); ++slot.shown)
        {
            const OutputParser::Piece& piece = slot.pieces[slot.shown];
            if (piece.kind == 0)
                listener.workerOutput(piece.text);
            else if (piece.kind == kErrorOutput)
                listener.workerErrorOutput(piece.text);
            else
                listener.statusText(piece.text);
        }
    }

    // Directories made ahead for files that the end of the batch left out:
    // the batch leaves the disk as one job would.
    void removeDirectoriesAfterTheEnd()
    {
        for (std::size_t index = slots.size(); index-- > cutoff;)
            if (slots[index].madeDirectory)
            {
                std::error_code error;
                std::filesystem::remove(std::filesystem::u8path(steps[index].outPath), error);
            }
    }
};

WorkerPool::WorkerPool(const ConversionSettings& settings, const std::vector<BatchStep>& steps,
                       BatchListener& listener, BatchControl& control, const WorkerCommand& command)
    : impl(std::make_unique<Impl>(settings, steps, listener, control, command))
{
}

WorkerPool::~WorkerPool() = default;

BatchResult WorkerPool::run()
{
    return impl->run();
}
