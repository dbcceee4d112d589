// POSIX: each temporary is held under an exclusive flock() from its creation
// until it is in place; a cleaner that can take that lock knows the writer
// has died. Folders are locked the same way.

#include "files/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files
{
const char kPathSeparators[] = "/";

namespace
{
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
mode_t modeForReplacing(const std::string& finalPath)
{
    struct stat existing;
    if (::stat(finalPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    return 0666 & ~currentUmask();
}
} // namespace

struct Held
{
    ~Held()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    mode_t mode = 0;
};

int checkReplaceable(const std::string& finalPath)
{
    struct stat existing;
    if (::stat(finalPath.c_str(), &existing) != 0)
        return errno == ENAMETOOLONG ? ENAMETOOLONG : 0;
    if (S_ISDIR(existing.st_mode))
        return EISDIR;
    // Replacing by rename would get past a file that may not be written to.
    return ::access(finalPath.c_str(), W_OK) == 0 ? 0 : errno;
}

HeldFile createHeld(const std::string& path, const std::string& finalPath, std::FILE*& stream)
{
    auto held = std::make_shared<Held>();
    held->mode = modeForReplacing(finalPath);
    held->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (held->fd < 0)
        return nullptr;
    if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(held->fd, path))
    {
        // A cleaner took it in the moment before the lock, and removes it.
        errno = EAGAIN;
        return nullptr;
    }
    // The stream closes a descriptor of its own; fd keeps the lock.
    const int streamFd = ::dup(held->fd);
    stream = streamFd < 0 ? nullptr : ::fdopen(streamFd, "wb");
    if (stream == nullptr)
    {
        const int error = errno;
        if (streamFd >= 0)
            ::close(streamFd);
        ::unlink(path.c_str());
        errno = error;
        return nullptr;
    }
    return held;
}

bool stillNamed(const Held& held, const std::string& path)
{
    return sameFile(held.fd, path);
}

void removeHeld(Held& held, const std::string& path)
{
    if (sameFile(held.fd, path))
        ::unlink(path.c_str());
}

void releaseForMove(Held& held)
{
    ::fchmod(held.fd, held.mode);
}

bool moveIntoPlace(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

void removeDead(const std::string&, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
    {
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

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
            names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    return names;
}

struct FolderLock::Handle
{
    int fd = -1;
};

FolderLock::FolderLock(const std::string& folder) : handle(std::make_unique<Handle>())
{
    handle->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (handle->fd >= 0 && ::flock(handle->fd, LOCK_EX) != 0 && errno == EINTR)
    {
    }
}

FolderLock::~FolderLock()
{
    if (handle->fd >= 0)
        ::close(handle->fd);
}
} // namespace files
