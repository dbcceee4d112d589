#include "cli/Interrupts.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace
{
BatchControl* controlled = nullptr;
std::atomic<bool> interrupted { false };

// What a console program ended by Ctrl-C returns.
constexpr UINT kControlCExit = 0xC000013A;

void writeError(const char* text, std::size_t size)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    interrupted = true;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    {
        // The console is closing or the session ends: abandon, then end.
        controlled->stop = true;
        controlled->abandon = true;
    }
    else if (!onCtrlC(*controlled, writeError))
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
