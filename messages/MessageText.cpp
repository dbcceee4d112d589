#include "messages/MessageText.h"

#include <algorithm>
#include <cstdio>

std::size_t utf8PrefixLength(const char* text, std::size_t length)
{
    // Step back over at most three continuation bytes to the lead byte of the
    // last character, then keep that character only if it is complete.
    std::size_t lead = length;
    int continuationBytes = 0;
    while (lead > 0 && continuationBytes < 4)
    {
        const auto byte = static_cast<unsigned char>(text[lead - 1]);
        --lead;
        if ((byte & 0xC0) != 0x80)
        {
            std::size_t needed = 1;
            if ((byte & 0xE0) == 0xC0)
                needed = 2;
            else if ((byte & 0xF0) == 0xE0)
                needed = 3;
            else if ((byte & 0xF8) == 0xF0)
                needed = 4;
            return length - lead >= needed ? length : lead;
        }
        ++continuationBytes;
    }
    return length; // not UTF-8 we can repair; leave it as it is
}

std::string formatMessageV(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char buffer[maxMessageBytes + 1];
    const int formatted = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (formatted < 0 || static_cast<std::size_t>(formatted) <= maxMessageBytes)
    {
        va_end(again);
        return formatted < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(formatted));
    }
    // Too long: the text is cut, but a line end stays a line end, so that the
    // next message never continues this line.
    std::string whole(static_cast<std::size_t>(formatted) + 1, '\0');
    std::vsnprintf(whole.data(), whole.size(), format, again);
    va_end(again);
    whole.pop_back();
    const bool endsLine = whole.back() == '\n';
    std::string text(whole, 0, utf8PrefixLength(whole.data(), endsLine ? maxMessageBytes - 1 : maxMessageBytes));
    if (endsLine)
        text += '\n';
    return text;
}

std::string formatMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatMessageV(format, args);
    va_end(args);
    return text;
}

std::string lastLine(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    const std::size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end - start);
}
