#include "cli/Interrupts.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

std::atomic<bool> progressVisible { false };

namespace
{
BatchControl* controlled = nullptr;
std::atomic<int> interrupts { 0 };
std::atomic<bool> interrupted { false };

// What a console program ended by Ctrl-C returns.
constexpr UINT kControlCExit = 0xC000013A;

constexpr char kStopping[] = "quillon-convert: interrupted, stopping after the running files "
                             "(Ctrl-C again abandons them)\n";
constexpr char kAbandoning[] = "quillon-convert: interrupted again, abandoning the running files\n";

void writeError(const char* text, std::size_t size)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (progressVisible.exchange(false))
        writeError(kClearLine, sizeof kClearLine - 1);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    {
        // The console is closing or the session ends: abandon, then end.
        interrupted = true;
        controlled->stop = true;
        controlled->abandon = true;
        return TRUE;
    }
    interrupted = true;
    const int count = interrupts.fetch_add(1) + 1;
    if (count == 1)
    {
        controlled->stop = true;
        writeError(kStopping, sizeof kStopping - 1);
    }
    else if (count == 2)
    {
        controlled->abandon = true;
        writeError(kAbandoning, sizeof kAbandoning - 1);
    }
    else
        ExitProcess(kControlCExit); // workers end with this process (their job)
    return TRUE;
}
} // namespace

void installInterruptHandler(BatchControl& control)
{
    controlled = &control;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endByInterrupt()
{
    if (!interrupted)
        return;
    std::fflush(nullptr);
    ExitProcess(kControlCExit);
}

bool standardErrorIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}
