#pragma once

#include "messages/PrintfFormat.h"

// The message sink of a conversion: everything a conversion tells the user
// goes through printMsg, printf-style, at most 255 bytes of UTF-8 per call.
// Implementations are owned and destroyed through their own type.
class PrintMsgI
{
public:
    virtual void printMsg(const char* format, ...)
        QUILLON_PRINTF_FORMAT(2, 3)
        = 0;

protected:
    ~PrintMsgI() = default;
};
