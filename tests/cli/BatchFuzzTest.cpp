// One-byte mutants of the real measured sets, converted as one batch in one
// run: the file library may crash or hang on some of them, but the tool
// never dies by a signal, and every file is announced once and answered (its
// set written, or its failure named on standard error).

#include "ToolRun.h"

#include "fixtures/Files.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace
{
namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 27;
constexpr int kMutantsPerSet = 24;

int countOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}
} // namespace

TEST(BatchFuzz, EveryMutantIsAnnouncedAndAnsweredAndTheToolLives)
{
    const fs::path shared = fs::u8path(QUILLON_SHARED_SOFA_DIR);
    std::error_code error;
    if (!fs::is_directory(shared, error))
        GTEST_SKIP() << "no shared sets at " << QUILLON_SHARED_SOFA_DIR;
    fixture::TempDir dir;
    fs::create_directory(fs::u8path(dir.file("in")));
    std::mt19937 random(kSeed);
    std::vector<std::string> inputs;
    for (const auto& entry : fs::directory_iterator(shared))
    {
        if (entry.path().extension() != ".sofa")
            continue;
        const std::string original = fixture::readFile(entry.path().u8string());
        for (int i = 0; i < kMutantsPerSet; ++i)
        {
            // Half of them within the first 64 KiB, where HDF5 keeps the
            // superblock and most object headers; the rest anywhere.
            const std::size_t span = i % 2 == 0 ? std::min<std::size_t>(original.size(), 65536) : original.size();
            std::string mutant = original;
            mutant[std::uniform_int_distribution<std::size_t>(0, span - 1)(random)] ^=
                static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(random));
            const std::string path =
                dir.file("in/" + entry.path().stem().u8string() + "-" + std::to_string(i) + ".sofa");
            std::ofstream(fs::u8path(path), std::ios::binary) << mutant;
            inputs.push_back(path);
        }
    }
    ASSERT_FALSE(inputs.empty());

    const ToolRun run = runTool(dir, { "-k", "--treatment", "crop", dir.file("in"), dir.file("out") });
    EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
    int written = 0;
    for (const std::string& input : inputs)
    {
        SCOPED_TRACE(input);
        EXPECT_EQ(countOf(run.out, "SOFA filename: " + input + "\n"), 1);
        const std::string set = dir.file("out/" + fs::u8path(input).stem().u8string());
        const bool converted = countOf(run.out, "sucessfully wrote TN file: " + set + "\n") == 1;
        const bool failed = countOf(run.err, "quillon-convert: " + input + ": ") == 1;
        EXPECT_NE(converted, failed) << "answered once, one way";
        EXPECT_EQ(fixture::exists(set + ".txt"), converted);
        written += converted ? 1 : 0;
    }
    // Most one-byte changes fall into the responses: those sets still convert.
    EXPECT_GT(written, 0);
    for (const auto& entry : fs::directory_iterator(fs::u8path(dir.file("out"))))
        EXPECT_EQ(entry.path().u8string().find(".tmp"), std::string::npos) << "no temporary left";
}
