#pragma once

// The two files of a written set, read back for the convert tests.

#include "fixtures/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// The data file's big-endian floats.
inline std::vector<float> readData(const std::string& path)
{
    const std::string bytes = fixture::readFile(path);
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word = (word << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
        std::memcpy(&values[i], &word, 4);
    }
    return values;
}
} // namespace settest
