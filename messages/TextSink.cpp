/*
 * Formats printMsg's arguments by the sink's 255-byte rule and passes the text to take.
 */
#include "messages/TextSink.h"

#include "messages/MessageText.h"

#include <cstdarg>

void TextSink::printMsg(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = formatMessageV(format, args);
    va_end(args);
    take(message);
}
