#include "cli/Interrupts.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

std::atomic<bool> progressVisible { false };

namespace
{
// Touched by the handler, so lock-free atomics only.
BatchControl* controlled = nullptr;
std::atomic<int> interrupts { 0 };
std::atomic<int> endingSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the interrupt handler needs lock-free state");

constexpr char kStopping[] = "quillon-convert: interrupted, stopping after the running files "
                             "(Ctrl-C again abandons them)\n";
constexpr char kAbandoning[] = "quillon-convert: interrupted again, abandoning the running files\n";

void writeAll(const char* text, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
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
        writeAll(kClearLine, sizeof kClearLine - 1);
    if (signal == SIGTERM)
    {
        endingSignal = SIGTERM;
        controlled->stop = true;
        controlled->abandon = true;
        errno = saved;
        return;
    }
    endingSignal = SIGINT;
    const int count = interrupts.fetch_add(1) + 1;
    if (count == 1)
    {
        controlled->stop = true;
        writeAll(kStopping, sizeof kStopping - 1);
    }
    else if (count == 2)
    {
        controlled->abandon = true;
        writeAll(kAbandoning, sizeof kAbandoning - 1);
    }
    else
    {
        // Workers end with this process.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    errno = saved;
}
} // namespace

void installInterruptHandler(BatchControl& control)
{
    controlled = &control;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void endByInterrupt()
{
    const int signal = endingSignal.load();
    if (signal == 0)
        return;
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal); // only if the signal could not end the process
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}
