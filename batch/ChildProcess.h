#pragma once

// A child process with its standard input and output on pipes, the one place
// of process plumbing (posix_spawn on POSIX systems, CreateProcess on
// Windows). A child never outlives this process: on Linux it is killed when
// its parent dies, on Windows it belongs to a job that ends with the parent.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ChildProcess
{
public:
    // Starts arguments[0] with the rest as its arguments; nullptr with the
    // system's reason in error.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, std::string& error);

    virtual ~ChildProcess() = default;

    // Writes all of data to the child's standard input; false once it is gone.
    virtual bool write(const char* data, std::size_t size) = 0;
    // No more input: the child reads end of file.
    virtual void closeInput() = 0;
    // Blocks until the child writes; 0 at end of its output.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Ends the child at once.
    virtual void kill() = 0;
    // Waits for the child to end. crashed tells whether it died by a signal
    // or an abnormal end; how says it as text ("signal 6", "status 0xC0000005").
    virtual int wait(bool& crashed, std::string& how) = 0;
};

// Called once at the start of a worker process: makes it end with its parent.
// parentId is the parent's process id as the worker was told it.
void bindToParent(long parentId);

// This process's id, for a child to be told.
long currentProcessId();

// Standard input, output and error carry bytes as they are (no text-mode
// newline translation): the same output on every system.
void useBinaryStandardStreams();

// Worker side: from now on everything this process writes to its standard
// error goes into a pipe. Returns the pipe's reading end, or -1 when it could
// not be made (standard error then stays as it was).
int captureStandardError();
// Reads from a descriptor of captureStandardError; 0 at its end.
std::size_t readCaptured(int descriptor, char* buffer, std::size_t size);
// Writes bytes straight to the standard error descriptor, past any buffer.
void writeStandardError(const char* data, std::size_t size);
