// Windows: each temporary is held open by its writer without delete sharing
// from its creation until it is moved into place, so a cleaner's DeleteFile
// fails on a live one and succeeds once its writer has died. A folder is
// locked by a named mutex for its final path (abandoned, hence free, when
// its owner dies; it leaves no file behind).

#include "files/FileSystem.h"

#include "messages/Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <io.h>
#include <windows.h>

namespace files
{
const char kPathSeparators[] = "/\\";

namespace
{
int errnoOf(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME: return EINVAL;
    default: return EIO;
    }
}

// errno from the last failed call; always false.
bool failed()
{
    errno = errnoOf(GetLastError());
    return false;
}

// The longest name a folder entry may have (NTFS, FAT32's long names).
constexpr std::size_t kLongestName = 255;

// Why path could not be opened or made, as POSIX would say it: a name too
// long, or a file where a folder should be, rather than "not found".
int whyNotThere(const std::wstring& path, DWORD error)
{
    const std::size_t slash = path.find_last_of(L"/\\");
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    if (path.size() - start > kLongestName)
        return ENAMETOOLONG;
    if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME)
        && slash != std::wstring::npos)
    {
        const DWORD folder = GetFileAttributesW(path.substr(0, slash).c_str());
        if (folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return ENOTDIR;
    }
    return errnoOf(error);
}

bool identityOf(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileInformationByHandle(file, &info) != 0;
}
} // namespace

struct Held
{
    ~Held()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
};

int checkReplaceable(const std::string& finalPath)
{
    const std::wstring path = widePath(finalPath);
    if (path.empty())
        return EINVAL;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return whyNotThere(path, GetLastError()) == ENAMETOOLONG ? ENAMETOOLONG : 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    // MoveFileEx would replace a read-only file that may not be written to.
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
}

HeldFile createHeld(const std::string& path, const std::string&, std::FILE*& stream)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
    {
        errno = EINVAL;
        return nullptr;
    }
    auto held = std::make_shared<Held>();
    // Not inheritable: a worker started meanwhile must not keep it alive.
    held->handle = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held->handle == INVALID_HANDLE_VALUE)
    {
        errno = whyNotThere(wide, GetLastError());
        return nullptr;
    }
    // The stream closes a handle of its own; held->handle keeps the file.
    HANDLE streamHandle = INVALID_HANDLE_VALUE;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, held->handle, self, &streamHandle, 0, FALSE, DUPLICATE_SAME_ACCESS))
    {
        failed();
        removeHeld(*held, path);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(streamHandle), _O_BINARY | _O_WRONLY);
    stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (stream == nullptr)
    {
        const int error = errno;
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(streamHandle);
        removeHeld(*held, path);
        errno = error;
        return nullptr;
    }
    return held;
}

bool stillNamed(const Held& held, const std::string& path)
{
    FILE_STANDARD_INFO standard {};
    if (held.handle == INVALID_HANDLE_VALUE
        || !GetFileInformationByHandleEx(held.handle, FileStandardInfo, &standard, sizeof standard)
        || standard.DeletePending)
        return false;
    const HANDLE named = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION open {};
    BY_HANDLE_FILE_INFORMATION found {};
    const bool same = identityOf(held.handle, open) && identityOf(named, found)
                      && open.dwVolumeSerialNumber == found.dwVolumeSerialNumber
                      && open.nFileIndexHigh == found.nFileIndexHigh && open.nFileIndexLow == found.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void removeHeld(Held& held, const std::string& path)
{
    if (held.handle == INVALID_HANDLE_VALUE)
    {
        DeleteFileW(widePath(path).c_str());
        return;
    }
    // Through the holding handle: gone once the last handle (the stream's too) closes.
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(held.handle, FileDispositionInfo, &disposition, sizeof disposition);
}

void releaseForMove(Held& held)
{
    // MoveFileEx opens the file for deletion, which the hold refuses. The
    // folder's lock keeps cleaners away until the move.
    if (held.handle != INVALID_HANDLE_VALUE)
        CloseHandle(held.handle);
    held.handle = INVALID_HANDLE_VALUE;
}

bool moveIntoPlace(const std::string& from, const std::string& to)
{
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    if (source.empty() || target.empty())
    {
        errno = EINVAL;
        return false;
    }
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
           || failed();
}

bool removeFile(const std::string& path)
{
    return DeleteFileW(widePath(path).c_str()) != 0 || failed();
}


std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((widePath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(utf8Path(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

namespace
{
// The folder's mutex, owned; nullptr when it cannot be had within timeoutMs.
HANDLE lockFolder(const std::string& folder, DWORD timeoutMs)
{
    // One name for every spelling of the folder: its final path, in capitals
    // (Windows' names ignore case).
    const HANDLE directory = CreateFileW(widePath(folder).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return nullptr;
    std::wstring finalPath(32768, L'\0');
    const DWORD length
        = GetFinalPathNameByHandleW(directory, finalPath.data(), static_cast<DWORD>(finalPath.size()), 0);
    CloseHandle(directory);
    if (length == 0 || length >= finalPath.size())
        return nullptr;
    finalPath.resize(length);
    CharUpperBuffW(finalPath.data(), length);
    const std::wstring name = L"Local\\Kelvane.Quillon.folder." + std::to_wstring(std::hash<std::wstring>{}(finalPath));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return nullptr;
    // WAIT_ABANDONED: its owner died while holding it; it is ours now.
    const DWORD waited = WaitForSingleObject(mutex, timeoutMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return mutex;
    CloseHandle(mutex);
    return nullptr;
}

void unlockFolder(HANDLE mutex)
{
    if (mutex == nullptr)
        return;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// How long a cleaner waits for a commit in its folder before it leaves the
// temporaries to a later one.
constexpr DWORD kCleanerWaitMs = 10000;
} // namespace

void removeDead(const std::string& folder, const std::vector<std::string>& paths)
{
    // Under the folder's lock: a commit releases its temporaries before it
    // moves them.
    const HANDLE lock = lockFolder(folder, kCleanerWaitMs);
    if (lock == nullptr)
        return;
    for (const std::string& path : paths)
    {
        const std::wstring wide = widePath(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW(wide.c_str());  // a sharing violation while its writer lives
    }
    unlockFolder(lock);
}

struct FolderLock::Handle
{
    HANDLE mutex = nullptr;
};

FolderLock::FolderLock(const std::string& folder) : handle(std::make_unique<Handle>())
{
    handle->mutex = lockFolder(folder, INFINITE);
}

FolderLock::~FolderLock()
{
    unlockFolder(handle->mutex);
}
} // namespace files
