#pragma once

// How a user interrupts a batch, the one platform-dependent part of the
// command line: the first Ctrl-C stops between files, the second abandons the
// running files, the third ends the process at once; a request to terminate
// (SIGTERM, or the console closing on Windows) abandons the running files.

#include "batch/BatchRunner.h"

#include <atomic>
#include <cstddef>

// Call before planning; the handler sets control's flags.
void installInterruptHandler(BatchControl& control);

// When the batch was interrupted, ends the process as an interrupted program
// ends (by the signal on POSIX systems, with STATUS_CONTROL_C_EXIT on
// Windows); returns otherwise.
void endByInterrupt();

bool standardErrorIsTerminal();

// What the n-th Ctrl-C does, shared by the platforms' handlers (lock-free,
// callable from a signal handler): sets control's flags, writes its message
// through write, and returns false when the process must end at once.
bool onCtrlC(BatchControl& control, void (*write)(const char* text, std::size_t size));

// Set while a progress line stands on standard error, for the handler to
// clear it before its own message.
extern std::atomic<bool> progressVisible;
// Erases the progress line.
constexpr char kClearLine[] = "\r\033[K";
