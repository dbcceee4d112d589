// POSIX implementation. Each temporary is held under an exclusive flock()
// from its creation until it is in place; a cleaner that can take that lock
// knows the writer has died. Commits lock their folder the same way.

#include "files/StagedFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A temporary's name: "." NAME "." kMark, six random letters or digits, kEnd;
// or kMark, the letters and kEnd after a lone "." when NAME would make it too long.
constexpr char kMark[] = "quillon-";
constexpr char kEnd[] = ".tmp";
constexpr std::size_t kMarkLength = sizeof kMark - 1;
constexpr std::size_t kEndLength = sizeof kEnd - 1;
constexpr std::size_t kRandomLength = 6;
// Creations lost to a cleaner in the moment before the lock, before giving up.
constexpr int kAttempts = 100;

bool isTemporaryName(const std::string& name)
{
    const std::size_t tail = kMarkLength + kRandomLength + kEndLength;
    if (name.size() < tail + 1 || name[0] != '.')
        return false;
    const std::size_t mark = name.size() - tail;
    if (name[mark - 1] != '.' || name.compare(mark, kMarkLength, kMark) != 0
        || name.compare(name.size() - kEndLength, kEndLength, kEnd) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark + kMarkLength),
                       name.end() - static_cast<std::ptrdiff_t>(kEndLength),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether path still names the file open as fd.
bool sameFile(int fd, const std::string& path)
{
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

mode_t currentUmask()
{
    // Read without changing it (umask() would race with other threads' files).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// The permissions a plain fopen would have given: those of the file being
// replaced, or the default for a new file.
mode_t modeForReplacing(const struct stat* existing)
{
    if (existing != nullptr && S_ISREG(existing->st_mode))
        return existing->st_mode & 07777;
    return 0666 & ~currentUmask();
}

// What this process knows about its temporaries.
struct ProcessFiles
{
    std::mutex mutex;
    std::set<std::string> cleanedFolders;
    std::map<std::string, std::string> live;  // temporary path -> owner
};

ProcessFiles& processFiles()
{
    static ProcessFiles files;
    return files;
}

void forget(const std::string& temporary)
{
    const std::lock_guard<std::mutex> guard(processFiles().mutex);
    processFiles().live.erase(temporary);
}

// An exclusive lock on a folder for the life of the object. Without it (the
// folder cannot be opened) the work goes on unlocked.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd;
};

// Safe at any time: a temporary whose lock can be taken has no writer.
void removeDeadTemporaries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
            if (isTemporaryName(entry->d_name))
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const std::string& name : names)
    {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && sameFile(fd, path))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// Before this process's first temporary in a folder.
void cleanFolderOnce(const std::string& folder)
{
    {
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        if (!processFiles().cleanedFolders.insert(folder).second)
            return;
    }
    removeDeadTemporaries(folder);
}
} // namespace

struct StagedFiles::Entry
{
    ~Entry()
    {
        if (stream != nullptr)
            std::fclose(stream);
        if (!tempPath.empty())
        {
            forget(tempPath);
            if (sameFile(lockFd, tempPath))
                ::unlink(tempPath.c_str());
        }
        if (lockFd >= 0)
            ::close(lockFd);
    }

    // Creates and locks the temporary; false with errno set.
    bool open(const std::string& folder, const std::string& name)
    {
        bool shortName = false;
        for (int attempt = 0; attempt < kAttempts; ++attempt)
        {
            std::string pattern = folder + "/" + (shortName ? std::string() : "." + name) + "." + kMark
                                  + std::string(kRandomLength, 'X') + kEnd;
            const int fd = ::mkostemps(pattern.data(), static_cast<int>(kEndLength), O_CLOEXEC);
            if (fd < 0)
            {
                if (errno != ENAMETOOLONG || shortName)
                    return false;
                shortName = true;
                continue;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, pattern))
            {
                // The stream closes a descriptor of its own; fd keeps the lock.
                const int streamFd = ::dup(fd);
                stream = streamFd < 0 ? nullptr : ::fdopen(streamFd, "wb");
                if (stream == nullptr)
                {
                    const int error = errno;
                    if (streamFd >= 0)
                        ::close(streamFd);
                    ::unlink(pattern.c_str());
                    ::close(fd);
                    errno = error;
                    return false;
                }
                lockFd = fd;
                tempPath = pattern;
                return true;
            }
            // A cleaner took it in the moment before the lock, and removes it.
            ::close(fd);
        }
        errno = EEXIST;
        return false;
    }

    std::string finalPath;
    std::string tempPath;  // empty once in place
    int lockFd = -1;
    std::FILE* stream = nullptr;
    bool removeOldFirst = false;
    mode_t mode = 0;
};

StagedFiles::StagedFiles(std::string owner) : owner(std::move(owner)) {}

StagedFiles::~StagedFiles() = default;

bool StagedFiles::fail(Step step, const std::string& path, int error)
{
    lastFailure = { step, path, std::strerror(error) };
    return false;
}

std::FILE* StagedFiles::stage(const std::string& finalPath, bool removeOldFirst)
{
    struct stat existing;
    const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
    // A temporary with a shorter name could be made, its rename could not.
    if (!exists && errno == ENAMETOOLONG)
    {
        fail(Step::create, finalPath, errno);
        return nullptr;
    }
    if (exists && S_ISDIR(existing.st_mode))
    {
        fail(Step::replace, finalPath, EISDIR);
        return nullptr;
    }
    // Replacing by rename would get past a file that may not be written to.
    if (exists && ::access(finalPath.c_str(), W_OK) != 0)
    {
        fail(Step::replace, finalPath, errno);
        return nullptr;
    }

    const std::string folder = directoryOf(finalPath);
    cleanFolderOnce(folder);
    auto entry = std::make_unique<Entry>();
    entry->finalPath = finalPath;
    entry->removeOldFirst = removeOldFirst;
    entry->mode = modeForReplacing(exists ? &existing : nullptr);
    if (!entry->open(folder, nameOf(finalPath)))
    {
        fail(Step::create, finalPath, errno);
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        processFiles().live.emplace(entry->tempPath, owner);
    }
    entries.push_back(std::move(entry));
    return entries.back()->stream;
}

bool StagedFiles::close(std::FILE* stream)
{
    for (const auto& entry : entries)
    {
        if (entry->stream != stream)
            continue;
        entry->stream = nullptr;
        return std::fclose(stream) == 0 || fail(Step::write, entry->finalPath, errno);
    }
    return fail(Step::write, "", EBADF);
}

bool StagedFiles::commit()
{
    std::vector<std::string> folders;
    for (const auto& entry : entries)
        folders.push_back(directoryOf(entry->finalPath));
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const std::string& folder : folders)
        locks.push_back(std::make_unique<FolderLock>(folder));

    // Every temporary still there (removeTemporaryFiles may have taken it).
    for (const auto& entry : entries)
    {
        if (entry->stream != nullptr && !close(entry->stream))
            return false;
        if (entry->tempPath.empty() || !sameFile(entry->lockFd, entry->tempPath))
            return fail(Step::replace, entry->finalPath, ENOENT);
    }
    for (const auto& entry : entries)
        if (entry->removeOldFirst && ::unlink(entry->finalPath.c_str()) != 0 && errno != ENOENT)
            return fail(Step::replace, entry->finalPath, errno);
    for (const auto& entry : entries)
    {
        ::fchmod(entry->lockFd, entry->mode);
        if (::rename(entry->tempPath.c_str(), entry->finalPath.c_str()) != 0)
            return fail(Step::replace, entry->finalPath, errno);
        forget(entry->tempPath);
        entry->tempPath.clear();
    }
    return true;
}

void removeTemporaryFiles(const std::string& dataPath)
{
    const std::string folder = directoryOf(dataPath);
    bool own = false;
    {
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        for (const auto& entry : processFiles().live)
            own = own || entry.second == dataPath;
    }
    // This process's own are still locked: removed between commits only.
    if (own)
    {
        const FolderLock lock(folder);
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        for (const auto& [temporary, owner] : processFiles().live)
            if (owner == dataPath)
                ::unlink(temporary.c_str());
    }
    removeDeadTemporaries(folder);
}
