#pragma once

#include "messages/PrintfFormat.h"

#include <string>

// printf-style formatting into a string of any length (the sink's 255-byte
// rule is formatMessage, in MessageText.h).
std::string formatString(const char* format, ...)
    QUILLON_PRINTF_FORMAT(1, 2)
    ;
