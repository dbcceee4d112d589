/*
 * Holds the Ctrl-C count and the messages both platform handlers share; onCtrlC touches only
 * lock-free atomics and writes through the function it is given, so a signal handler may call it.
 */
#include "cli/Interrupts.h"

std::atomic<bool> progressVisible { false };

namespace
{
std::atomic<int> interrupts { 0 };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the interrupt handlers need lock-free state");

constexpr char kStopping[] = "quillon-convert: interrupted, stopping after the running files "
                             "(Ctrl-C again abandons them)\n";
constexpr char kAbandoning[] = "quillon-convert: interrupted again, abandoning the running files\n";
} // namespace

bool onCtrlC(BatchControl& control, void (*write)(const char* text, std::size_t size))
{
    // exchange clears the flag and tells in one step whether a progress line must be erased first.
    if (progressVisible.exchange(false))
        write(kClearLine, sizeof kClearLine - 1);
    const int count = interrupts.fetch_add(1) + 1;
    if (count == 1)
    {
        control.stop = true;
        write(kStopping, sizeof kStopping - 1);
    }
    else if (count == 2)
    {
        control.abandon = true;
        write(kAbandoning, sizeof kAbandoning - 1);
    }
    // The third and every later Ctrl-C return false, and the caller ends the process.
    return count <= 2;
}
