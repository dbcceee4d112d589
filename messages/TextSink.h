#pragma once

// A message sink that formats each message by the sink's rule
// (formatMessageV: 255 bytes at most, its line end kept) and hands the text
// to take(): the one place of printMsg's variadic formatting.

#include "messages/PrintMsgI.h"

#include <string>

class TextSink : public PrintMsgI
{
public:
    void printMsg(const char* format, ...) override QUILLON_PRINTF_FORMAT(2, 3);

protected:
    ~TextSink() = default;
    virtual void take(const std::string& message) = 0;
};
