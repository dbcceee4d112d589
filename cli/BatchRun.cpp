#include "cli/BatchRun.h"

#include "batch/ChildProcess.h"
#include "batch/Worker.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace
{
// Signal state: touched by the handler, so lock-free atomics only.
BatchControl control;
std::atomic<int> interrupts { 0 };
std::atomic<int> endingSignal { 0 };
std::atomic<bool> progressVisible { false };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the interrupt handler needs lock-free state");

constexpr char kClearLine[] = "\r\033[K";
constexpr char kStopping[] = "quillon-convert: interrupted, stopping after the running files "
                             "(Ctrl-C again abandons them)\n";
constexpr char kAbandoning[] = "quillon-convert: interrupted again, abandoning the running files\n";

void writeAll(int fd, const char* text, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
        {
            text += n;
            size -= static_cast<std::size_t>(n);
        }
    }
}

void onSignal(int signal)
{
    const int saved = errno;
    if (progressVisible.exchange(false))
        writeAll(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    if (signal == SIGTERM)
    {
        endingSignal = SIGTERM;
        control.stop = true;
        control.abandon = true;
        errno = saved;
        return;
    }
    endingSignal = SIGINT;
    const int count = interrupts.fetch_add(1) + 1;
    if (count == 1)
    {
        control.stop = true;
        writeAll(STDERR_FILENO, kStopping, sizeof kStopping - 1);
    }
    else if (count == 2)
    {
        control.abandon = true;
        writeAll(STDERR_FILENO, kAbandoning, sizeof kAbandoning - 1);
    }
    else
    {
        // Workers end with this process.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    errno = saved;
}

int progressTotal = 0;
int progressDone = 0;
bool progressEnabled = false;

void clearProgress()
{
    if (progressVisible.exchange(false))
    {
        std::fputs(kClearLine, stderr);
        std::fflush(stderr);
    }
}

void drawProgress()
{
    if (!progressEnabled)
        return;
    std::fprintf(stderr, "\r%d of %d files done", progressDone, progressTotal);
    std::fflush(stderr);
    progressVisible = true;
}

// A path as standard error shows it: bytes that are not UTF-8 as \xHH.
std::string shownPath(const std::string& path)
{
    if (juce::CharPointer_UTF8::isValidString(path.c_str(), static_cast<int>(path.size())))
        return path;
    std::string shown;
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(path[i]);
        std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3
                                               : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (length > 0 && i + length <= path.size()
            && juce::CharPointer_UTF8::isValidString(path.c_str() + i, static_cast<int>(length)))
        {
            shown.append(path, i, length);
            i += length - 1;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    }
    return shown;
}

class CliListener : public BatchListener
{
public:
    void statusText(const std::string& text) override { writeStdout(text); }
    void workerOutput(const std::string& text) override { writeStdout(text); }

    void stepFailed(const std::string& path, const std::string& reason) override
    {
        clearProgress();
        std::fflush(stdout);
        std::fprintf(stderr, "quillon-convert: %s: %s\n", shownPath(path).c_str(), reason.c_str());
        std::fflush(stderr);
    }

    void fileFinished() override
    {
        ++progressDone;
        drawProgress();
    }

private:
    static void writeStdout(const std::string& text)
    {
        if (text.empty())
            return;
        clearProgress();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};
} // namespace

void installInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

BatchControl& batchControl()
{
    return control;
}

void endByInterrupt()
{
    const int signal = endingSignal.load();
    if (signal == 0)
        return;
    clearProgress();
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal); // only if the signal could not end the process
}

void enableProgress(int filesToConvert)
{
    progressEnabled = true;
    progressTotal = filesToConvert;
    progressDone = 0;
    drawProgress();
}

int runCliBatch(const std::vector<BatchStep>& steps, const ConversionSettings& settings, const char* argv0)
{
    CliListener listener;
    WorkerCommand worker;
    const juce::File self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    worker.arguments = { self.existsAsFile() ? self.getFullPathName().toStdString() : std::string(argv0),
                         kWorkerArgument, std::to_string(currentProcessId()) };
    const BatchResult result = runBatch(settings, steps, listener, control, realConverter(), worker);
    clearProgress();
    if (progressEnabled)
        std::fprintf(stderr, "%d of %d files done\n", progressDone, progressTotal);
    return result.failed;
}
