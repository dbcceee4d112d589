#include "messages/Platform.h"
#include "fixtures/Files.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// A folder named in three scripts: paths are UTF-8 at every call.
std::string nonAsciiFolder(const fixture::TempDir& dir)
{
    const std::string folder = dir.file("J\xC3\xB6rg \xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B");
    std::filesystem::create_directory(std::filesystem::u8path(folder));
    return folder;
}
} // namespace

TEST(Platform, ReplaceFileReplacesWhatIsThereAndFailsWithoutASource)
{
    fixture::TempDir dir;
    const std::string folder = nonAsciiFolder(dir);
    const std::string from = folder + "/new \xE2\x82\xAC.txt";
    const std::string to = folder + "/set \xE2\x82\xAC.txt";
    std::ofstream(std::filesystem::u8path(from), std::ios::binary) << "new";
    std::ofstream(std::filesystem::u8path(to), std::ios::binary) << "old";

    ASSERT_TRUE(replaceFile(from, to));
    std::ifstream in(std::filesystem::u8path(to), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(from)));

    EXPECT_FALSE(replaceFile(from, to));
    EXPECT_NE(errno, 0);
}

TEST(Platform, NarrowCallsTakeUtf8Paths)
{
    // fopen and stat stand for every narrow-string call (netCDF's open too):
    // on Windows they read UTF-8 only under the programs' manifest.
    fixture::TempDir dir;
    const std::string path = nonAsciiFolder(dir) + "/x.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    flushToDisk(file);
    std::fclose(file);
    EXPECT_TRUE(fixture::exists(path));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
}
