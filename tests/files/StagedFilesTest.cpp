// The cleaner on every system: a temporary whose writer lives stays, one
// left by a dead writer goes; a commit replaces an existing file. The writer
// here is this process, whose temporaries another set's cleaning must not
// take (on Windows the hold is a handle without delete sharing, which no
// opener, in this process or another, can get past).

#include "files/StagedFiles.h"
#include "fixtures/Files.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
std::vector<std::string> temporariesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
    {
        const std::string name = entry.path().filename().u8string();
        if (name.find(".quillon-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}
} // namespace

TEST(StagedFiles, ALiveTemporaryStaysADeadOneGoesAndTheCommitReplaces)
{
    fixture::TempDir dir;
    const std::string set = dir.file("set");
    std::ofstream(set) << "old";
    // A dead writer's: a temporary's name, and no one holds it.
    std::ofstream(dir.file(".other.quillon-AbC123.tmp")) << "left";

    StagedFiles files(set);
    std::FILE* stream = files.stage(set);
    ASSERT_NE(stream, nullptr) << files.failure().cause;
    std::fputs("new", stream);
    // The first staging into the folder cleaned it.
    ASSERT_EQ(temporariesIn(dir.path()).size(), 1u);

    // Cleaning for another set leaves the live temporary.
    removeTemporaryFiles(dir.file("other"));
    EXPECT_EQ(temporariesIn(dir.path()).size(), 1u);

    ASSERT_TRUE(files.commit()) << files.failure().cause;
    EXPECT_EQ(fixture::readFile(set), "new");
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
}

TEST(StagedFiles, ThisProcesssOwnTemporariesOfASetGoWhenItsWriteIsAbandoned)
{
    fixture::TempDir dir;
    const std::string set = dir.file("set");
    StagedFiles files(set);
    std::FILE* stream = files.stage(set);
    ASSERT_NE(stream, nullptr) << files.failure().cause;
    removeTemporaryFiles(set);
    std::fputs("new", stream);
    EXPECT_FALSE(files.commit());
    EXPECT_EQ(files.failure().step, StagedFiles::Step::replace);
    EXPECT_FALSE(fixture::exists(set));
}
