/*
 * Writes timestamped lines to the one log file that setUpLog opens for appending. Each line is
 * built in a fixed buffer of maxLineBytes plus its zero: local time to the millisecond, the
 * source, a space, then the message with its newline. The line is then written and flushed to the
 * disk at once; while no file is open, logging does nothing.
 */
#include "messages/Log.h"
#include "messages/Platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

// Starts at 3; setUpLog replaces it with the setting capped at 5, and only when the setting is
// positive.
int logLevel = 3;

namespace
{
std::FILE* logFile = nullptr;

constexpr std::size_t maxLineBytes = 1024;
const char* const tooLargeMarker = "*log message too large*\n";
} // namespace

void logVPrintf(const char* source, const char* format, va_list args)
{
    if (logFile == nullptr)
        return;

    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::tm local {};
    localTimeOf(static_cast<std::time_t>(now / 1000), local);

    char line[maxLineBytes + 1];
    int stamp = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                              local.tm_sec, static_cast<int>(now % 1000));
    // A failed snprintf counts as no stamp, and the clamp keeps used within the buffer.
    std::size_t used = std::min<std::size_t>(stamp < 0 ? 0 : static_cast<std::size_t>(stamp), maxLineBytes);

    // The source is cut to the room left, so a very long source leaves no room for the message.
    const std::size_t sourceBytes = std::min(std::strlen(source), maxLineBytes - used);
    std::memcpy(line + used, source, sourceBytes);
    used += sourceBytes;
    if (used < maxLineBytes)
        line[used++] = ' ';

    // Room left for the message, counting the terminating zero. A message that
    // does not fit whole (with the newline it needs) is replaced by the marker.
    const std::size_t room = sizeof line - used;
    const std::size_t formatLength = std::strlen(format);
    const bool needsNewline = formatLength == 0 || format[formatLength - 1] != '\n';
    const int formatted = std::vsnprintf(line + used, room, format, args);
    // Example: with 30 bytes of room and a 29-character message lacking its newline, 29 + 1 >= 30,
    // so the marker replaces it, because the terminating zero needs the last byte.
    if (formatted < 0 || static_cast<std::size_t>(formatted) + (needsNewline ? 1 : 0) >= room)
    {
        const std::size_t markerBytes = std::strlen(tooLargeMarker);
        if (markerBytes < room)
        {
            std::memcpy(line + used, tooLargeMarker, markerBytes);
            used += markerBytes;
        }
    }
    else
    {
        used += static_cast<std::size_t>(formatted);
        if (needsNewline)
            line[used++] = '\n';
    }
    line[used] = '\0';

    std::fputs(line, logFile);
    flushToDisk(logFile);
}

void logPrintf(const char* source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logVPrintf(source, format, args);
    va_end(args);
}

bool setUpLog(int levelSetting, bool hasLogFile, const std::string& logFilePath,
              const std::string& settingsFolder)
{
    if (levelSetting <= 0)
        return false;
    logLevel = std::min(levelSetting, 5);

    const std::string path = hasLogFile ? logFilePath : settingsFolder + "/Quillon.log";
    // The new file is opened before the old one is closed, so a failed open keeps the log that was
    // running.
    std::FILE* opened = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    if (opened == nullptr)
        return false;
    closeLog();
    logFile = opened;
    return true;
}

void closeLog()
{
    if (logFile != nullptr)
        std::fclose(logFile);
    logFile = nullptr;
}
