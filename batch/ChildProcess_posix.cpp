/*
 * Implements ChildProcess and the standard-stream helpers for POSIX systems. start wires two
 * close-on-exec pipes to the child's standard input and output with posix_spawn and leaves its
 * standard error shared with the parent. PosixChild owns the pid and the parent's two pipe ends
 * until wait reaps the child, or until the destructor kills and reaps it. readCaptured serves both
 * a child's output and a descriptor from captureStandardError.
 */
#include "batch/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

extern char** environ;

// Retries on EINTR. Any other error reads as 0, the same as the end of the output.
std::size_t readCaptured(int descriptor, char* buffer, std::size_t size)
{
    for (;;)
    {
        const ssize_t n = ::read(descriptor, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

namespace
{
class PosixChild : public ChildProcess
{
public:
    PosixChild(pid_t pid, int input, int output) : pid(pid), input(input), output(output) {}

    // Closes input first. If wait has not reaped the child (pid still positive), it is killed with
    // SIGKILL and reaped, so no zombie is left.
    ~PosixChild() override
    {
        closeInput();
        if (output >= 0)
            ::close(output);
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
    }

    bool write(const char* data, std::size_t size) override
    {
        if (input < 0)
            return false;
        // A child that has gone would raise SIGPIPE, which ends a process by
        // default: hold it back and take it, so that only this write fails.
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        bool ok = true;
        while (size > 0)
        {
            const ssize_t n = ::write(input, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                ok = false;
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        // While blocked, the failed write left SIGPIPE pending. sigtimedwait with a zero timeout
        // takes it, so restoring the mask does not deliver it.
        if (!ok && errno == EPIPE)
        {
            const timespec none {};
            while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR)
            {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return ok;
    }

    void closeInput() override
    {
        if (input >= 0)
            ::close(input);
        input = -1;
    }

    std::size_t read(char* buffer, std::size_t size) override { return readCaptured(output, buffer, size); }

    void kill() override
    {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }

    int wait(bool& crashed, std::string& how) override
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        // With pid at -1, kill and the destructor never signal an id that has already been reaped.
        pid = -1;
        // A death by signal returns -1 with "signal 9" after kill. An exit returns its code, for
        // example 1 with "status 1".
        crashed = WIFSIGNALED(status);
        if (crashed)
        {
            how = "signal " + std::to_string(WTERMSIG(status));
            return -1;
        }
        how = "status " + std::to_string(WEXITSTATUS(status));
        return WEXITSTATUS(status);
    }

private:
    pid_t pid;
    int input;
    int output;
};
} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments, std::string& error)
{
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps the parent's ends out of this child and any other child. The dup2 actions
    // give the child inheritable copies on descriptors 0 and 1.
    if (::pipe2(toChild, O_CLOEXEC) != 0)
    {
        error = std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0)
    {
        error = std::strerror(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // Its own process group: a terminal's Ctrl-C reaches the parent, which decides.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with an empty signal mask and default handling of SIGINT, SIGTERM and
    // SIGPIPE, whatever this thread blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : { SIGINT, SIGTERM, SIGPIPE })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers. The copies stay alive across the call.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0)
    {
        error = std::strerror(spawned);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, toChild[1], fromChild[0]);
}

// The death signal exists only on Linux. The getppid check catches a parent that ended before
// prctl took effect, because the orphaned worker then has a different parent id.
void bindToParent(long parentId)
{
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The parent may have ended before that took effect.
    if (static_cast<long>(::getppid()) != parentId)
        ::_exit(1);
}

long currentProcessId()
{
    return static_cast<long>(::getpid());
}

// POSIX streams do no newline translation, so there is nothing to do.
void useBinaryStandardStreams()
{
}

// Descriptor 2 is pointed at the pipe's writing end, and the original writing end is closed.
// readCaptured then sees end of file only once descriptor 2 and any copies are closed. After this,
// writeStandardError also writes into the pipe.
int captureStandardError()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    if (::dup2(ends[1], STDERR_FILENO) < 0)
    {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    ::close(ends[1]);
    return ends[0];
}



// Loops over partial writes and retries on EINTR. On any other error it gives up silently.
void writeStandardError(const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
