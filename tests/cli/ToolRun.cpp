// Runs the real quillon-convert executable of the build, as a user's shell would.

#include "ToolRun.h"

#include "fixtures/Files.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <shlobj.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <filesystem>

using fixture::readFile;

#if defined(_WIN32)
// Here dir goes unused. The folder is the current user's roaming AppData as the shell reports it,
// and start passes the parent's whole environment on, so the tool sees the same user. If the
// lookup fails, path stays zero-filled and an empty string is returned.
std::string configHome(const fixture::TempDir&)
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return std::filesystem::path(path).u8string();
}
#else
// This is the same folder start exports as XDG_CONFIG_HOME, so a test reads where the tool writes.
std::string configHome(const fixture::TempDir& dir)
{
    return dir.file("home/.config");
}
#endif

#if defined(_WIN32)
namespace
{
std::wstring wide(const std::string& text)
{
    return std::filesystem::u8path(text).wstring();
}

// One argument quoted as the C runtime splits a command line.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    return text.append(backslashes * 2, L'\\') + L"\"";
}

// The handle is inheritable so that CreateProcessW, called with inheritance on, hands it to the
// child. CREATE_ALWAYS empties an earlier run's output, and the share flags let the test open the
// file meanwhile.
HANDLE outputFile(const std::string& path)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    return CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

Process start(const fixture::TempDir& dir, const std::vector<std::string>& args, const std::string& extraEnv)
{
    std::wstring commandLine = quoted(wide(QUILLON_CONVERT_EXE));
    for (const std::string& a : args)
        commandLine += L" " + quoted(wide(a));
    // The block copies each parent variable as NAME=VALUE plus NUL, then extraEnv, and ends with
    // one more NUL. The wide characters need CREATE_UNICODE_ENVIRONMENT.
    std::wstring environment;
    wchar_t* const inherited = GetEnvironmentStringsW();
    for (const wchar_t* variable = inherited; *variable != 0; variable += wcslen(variable) + 1)
        environment.append(variable).push_back(L'\0');
    FreeEnvironmentStringsW(inherited);
    if (!extraEnv.empty())
        environment.append(wide(extraEnv)).push_back(L'\0');
    environment.push_back(L'\0');

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outputFile(dir.file("stdout"));
    startup.hStdError = outputFile(dir.file("stderr"));
    PROCESS_INFORMATION info {};
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), nullptr, &startup, &info));
    // The parent closes its copies of the output handles and the thread handle at once. The
    // returned process handle must go to finish, which closes it.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    CloseHandle(info.hThread);
    return info.hProcess;
}

ToolRun finish(const fixture::TempDir& dir, Process process)
{
    ToolRun run;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    run.status = static_cast<int>(code);
    run.out = readFile(dir.file("stdout"));
    run.err = readFile(dir.file("stderr"));
    return run;
}
#else
Process start(const fixture::TempDir& dir, const std::vector<std::string>& args, const std::string& extraEnv)
{
    // argv points into the strings of all, which stay alive until posix_spawn returns. posix_spawn
    // takes argv[0] as a path, with no PATH search.
    std::vector<std::string> all = { QUILLON_CONVERT_EXE };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child gets only these variables, so the user's own home and settings stay out of the
    // run.
    std::vector<std::string> envStrings = { "HOME=" + dir.file("home"), "XDG_CONFIG_HOME=" + configHome(dir),
                                            "PATH=/usr/bin:/bin" };
    if (!extraEnv.empty())
        envStrings.push_back(extraEnv);
    std::vector<char*> env;
    for (std::string& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptors 1 and 2 are opened on the two files, truncating any earlier
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ToolRun finish(const fixture::TempDir& dir, Process pid)
{
    ToolRun run;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit gives its code (0 to 255). A signal gives 1000 plus its number, e.g. 1009 for
    // SIGKILL.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    run.out = readFile(dir.file("stdout"));
    run.err = readFile(dir.file("stderr"));
    return run;
}
#endif

ToolRun runTool(const fixture::TempDir& dir, const std::vector<std::string>& args, const std::string& extraEnv)
{
    return finish(dir, start(dir, args, extraEnv));
}

// Keys are paths relative to root, and the map keeps them sorted, so two trees compare with one
// EXPECT_EQ. Anything not a regular file is recorded as <dir>.
std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        tree[std::filesystem::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
    return tree;
}

