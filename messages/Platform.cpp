/*
 * Implements the platform calls with Win32 on Windows and POSIX elsewhere: UTF-8/UTF-16 path
 * conversion, the reentrant local-time calls, flushing a stream through to the disk, and replacing
 * a file in one rename.
 */
#include "messages/Platform.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)
std::wstring widePath(const std::string& path)
{
    // Both conversions call twice, once with no buffer to learn the length and once to fill;
    // invalid input gives length 0 and so an empty result.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                           static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                            wide.data(), length);
    return wide;
}

std::string utf8Path(const std::wstring& path)
{
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), text.data(),
                            length, nullptr, nullptr);
    return text;
}
#endif

bool localTimeOf(std::time_t t, std::tm& local)
{
#if defined(_WIN32)
    return localtime_s(&local, &t) == 0;
#else
    return localtime_r(&t, &local) != nullptr;
#endif
}

void flushToDisk(std::FILE* file)
{
    // fflush hands the stream's buffer to the system first, and _commit or fsync then pushes it to
    // the disk; their results go unchecked.
    std::fflush(file);
#if defined(_WIN32)
    _commit(_fileno(file));
#else
    fsync(fileno(file));
#endif
}

bool replaceFile(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    // An empty wide path means the UTF-8 was invalid or empty, reported as EINVAL.
    if (source.empty() || target.empty())
    {
        errno = EINVAL;
        return false;
    }
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Win32 errors become errno: access denied maps to EACCES, and every other failure maps to
    // EIO.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}
