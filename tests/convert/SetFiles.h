#pragma once

// The header of a written set, read back for the convert tests (its data:
// fixture::readData).

#include "fixtures/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace settest
{
// The header's lines, each checked to end in CR LF.
inline std::vector<std::string> headerLines(const std::string& path)
{
    const std::string text = fixture::readFile(path + ".txt");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

} // namespace settest
