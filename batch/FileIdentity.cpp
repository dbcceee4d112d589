/*
 * Fills a FileIdentity from the operating system's own identity for a file. On Windows that is the
 * volume serial number and the 64-bit file index; elsewhere it is st_dev and st_ino.
 */
#include "batch/FileIdentity.h"

#if defined(_WIN32)
#include <windows.h>

#include <juce_core/juce_core.h>

bool identityOf(const std::string& path, FileIdentity& identity)
{
    const juce::String name = juce::String::fromUTF8(path.c_str());
    // Access 0 with full sharing only reads metadata and does not block other openers;
    // FILE_FLAG_BACKUP_SEMANTICS lets directories open too.
    const HANDLE file = CreateFileW(name.toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known)
        return false;
    identity.device = info.dwVolumeSerialNumber;
    // The index comes as two 32-bit halves; for example high 1 and low 2 give 0x100000002.
    identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
#else
#include <sys/stat.h>

bool identityOf(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    // stat follows symbolic links, so a link and its target get the same identity.
    if (::stat(path.c_str(), &info) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    return true;
}
#endif
