/*
 * A sigaction handler for SIGINT and SIGTERM drives the shared BatchControl and records the
 * signal; endByInterrupt later re-raises that signal with its default action, so the process ends
 * by it.
 */
#include "cli/Interrupts.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
// Touched by the handler, so lock-free atomics only.
BatchControl* controlled = nullptr;
std::atomic<int> endingSignal { 0 };

// Retries after EINTR and after partial writes, and gives up quietly on any other error.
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
    // errno is saved and restored because a write inside the handler may change it under the
    // interrupted code.
    const int saved = errno;
    endingSignal = signal;
    if (signal == SIGTERM)
    {
        controlled->stop = true;
        controlled->abandon = true;
    }
    else if (!onCtrlC(*controlled, writeAll))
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
    // For SIGINT, signal number 2, this exits with status 130.
    std::_Exit(128 + signal); // only if the signal could not end the process
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}
