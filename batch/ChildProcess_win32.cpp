/*
 * Implements ChildProcess and the stream helpers with the Win32 API and the C runtime. start turns
 * the UTF-8 arguments into one quoted wide command line. It creates the child suspended, with pipe
 * ends on its standard input and output and the parent's standard error, puts it in a
 * kill-on-close job, and only then lets it run. WindowsChild owns the process handle and the
 * parent's pipe ends until wait closes the process handle or the destructor terminates the
 * process.
 */
#include "batch/ChildProcess.h"

#include "messages/Platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace
{
// One argument quoted as the C runtime splits a command line.
std::wstring quoted(const std::wstring& argument)
{
    // An argument with no blank, tab, newline, vertical tab or quote passes as it is; an empty one
    // becomes two quote characters, so it is not dropped. Backslashes are doubled only before a
    // quote or the closing quote. So a\"b becomes "a\\\"b" and a trailing-backslash argument "x
    // y\" becomes "x y\\".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    for (std::size_t i = 0;; ++i)
    {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\')
        {
            ++i;
            ++backslashes;
        }
        if (i == argument.size())
        {
            text.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"')
            text.append(backslashes * 2 + 1, L'\\');
        else
            text.append(backslashes, L'\\');
        text += argument[i];
    }
    return text + L"\"";
}

std::string lastError()
{
    // If FormatMessageA fails, the buffer stays zeroed and the result is empty. Trailing CR, LF
    // and periods are stripped, so the text fits inside a message.
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                   sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// Every child belongs to this job, which ends them when this process ends
// (its last handle closes), however it ends.
HANDLE childJob()
{
    // Created once, on first use, by a static local. The handle is never closed, so the job ends
    // only with this process. If creation fails, the result is null and children run outside any
    // job.
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created != nullptr)
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

class WindowsChild : public ChildProcess
{
public:
    WindowsChild(HANDLE process, HANDLE input, HANDLE output) : process(process), input(input), output(output) {}

    // Terminates and waits for a child that wait has not reaped, then closes the handle.
    ~WindowsChild() override
    {
        closeInput();
        if (output != nullptr)
            CloseHandle(output);
        if (process != nullptr)
        {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
    }

    bool write(const char* data, std::size_t size) override
    {
        while (input != nullptr && size > 0)
        {
            DWORD written = 0;
            // Writes in chunks of at most 64 KiB, since a DWORD length is 32 bits. A failure, or
            // zero bytes written, returns false. After closeInput, every write returns false.
            const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
            if (!WriteFile(input, data, chunk, &written, nullptr) || written == 0)
                return false;
            data += written;
            size -= written;
        }
        return input != nullptr;
    }

    void closeInput() override
    {
        if (input != nullptr)
            CloseHandle(input);
        input = nullptr;
    }

    std::size_t read(char* buffer, std::size_t size) override
    {
        DWORD got = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        // A read is capped at 64 KiB.
        if (!ReadFile(output, buffer, chunk, &got, nullptr))
            return 0; // broken pipe: the child has ended
        return got;
    }

    void kill() override
    {
        if (process != nullptr)
            TerminateProcess(process, 1);
    }

    int wait(bool& crashed, std::string& how) override
    {
        // Closes and nulls the handle, so kill and the destructor skip the process afterwards.
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        process = nullptr;
        // An exception's status (0xC0000005 and the like) ends a crashed program.
        crashed = code >= 0xC0000000u;
        char text[32];
        std::snprintf(text, sizeof text, crashed ? "status 0x%08lX" : "status %lu", static_cast<unsigned long>(code));
        how = text;
        return crashed ? -1 : static_cast<int>(code);
    }

private:
    HANDLE process;
    HANDLE input;
    HANDLE output;
};
} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments, std::string& error)
{
    // Both pipes are made inheritable, so the child can receive its ends through bInheritHandles.
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE childInput = nullptr, parentInput = nullptr, parentOutput = nullptr, childOutput = nullptr;
    if (!CreatePipe(&childInput, &parentInput, &inheritable, 0))
    {
        error = lastError();
        return nullptr;
    }
    if (!CreatePipe(&parentOutput, &childOutput, &inheritable, 0))
    {
        error = lastError();
        CloseHandle(childInput);
        CloseHandle(parentInput);
        return nullptr;
    }
    // The parent's ends stay with the parent.
    SetHandleInformation(parentInput, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(parentOutput, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine;
    for (const std::string& argument : arguments)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(widePath(argument));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    // Standard error is not redirected: the child writes to the parent's standard error handle
    // directly.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info {};
    // A process group of its own: the console's Ctrl-C reaches the parent,
    // which decides.
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    if (!created)
        error = lastError();
    // The child's ends are closed in the parent either way, so once the child ends, read fails and
    // returns 0.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!created)
    {
        CloseHandle(parentInput);
        CloseHandle(parentOutput);
        return nullptr;
    }
    if (const HANDLE job = childJob(); job != nullptr)
        AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return std::make_unique<WindowsChild>(info.hProcess, parentInput, parentOutput);
}

void bindToParent(long)
{
    // The job the parent put this process in ends it with the parent.
}

long currentProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

void useBinaryStandardStreams()
{
    // _O_BINARY turns off the C runtime's CRLF translation on all three streams.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

int captureStandardError()
{
    int ends[2];
    // A 64 KiB pipe. _O_NOINHERIT keeps both ends out of any child this process starts.
    if (_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) != 0)
        return -1;
    // Descriptor 2 now writes into the pipe. Closing the extra writing end leaves descriptor 2 as
    // its only holder.
    if (_dup2(ends[1], 2) != 0)
    {
        _close(ends[0]);
        _close(ends[1]);
        return -1;
    }
    _close(ends[1]);
    return ends[0];
}

std::size_t readCaptured(int descriptor, char* buffer, std::size_t size)
{
    // An error (-1) and end of file (0) both return 0.
    const int n = _read(descriptor, buffer, static_cast<unsigned>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Loops over partial writes and stops at the first failed write.
void writeStandardError(const char* data, std::size_t size)
{
    while (size > 0)
    {
        const int n = _write(2, data, static_cast<unsigned>(size));
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
