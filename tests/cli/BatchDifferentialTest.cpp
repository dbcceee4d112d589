// Seeded random batches, each converted with one job and with two to four:
// standard output, standard error, the exit status and every file and folder
// on disk must be the same. A batch mixes good sets of very different sizes,
// junk of one byte to megabytes, truncated sets, sets the rules refuse and
// one-byte mutants, in nested folders, with and without --keep-going. A
// failure names its seed: rerun it alone with
//   QUILLON_DIFFERENTIAL_SEEDS=SEED:1 cli_test --gtest_filter='BatchDifferential.*'
// and add it to kRegressionSeeds once it is mended.

#include "ToolRun.h"

#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace
{
namespace fs = std::filesystem;

// Seeds that once showed a difference; run on every build beside the others.
const std::vector<std::uint64_t> kRegressionSeeds = {};
// The seeds every build runs: QUILLON_DIFFERENTIAL_SEEDS=FIRST:COUNT runs others.
constexpr std::uint64_t kFirstSeed = 1;
#if defined(_WIN32)
constexpr std::uint64_t kSeedCount = 2; // every run starts Wine processes: slow
#else
constexpr std::uint64_t kSeedCount = 8;
#endif

std::vector<std::uint64_t> seedsToRun()
{
    std::uint64_t first = kFirstSeed, count = kSeedCount;
    if (const char* chosen = std::getenv("QUILLON_DIFFERENTIAL_SEEDS"))
    {
        const std::string text = chosen;
        first = std::stoull(text.substr(0, text.find(':')));
        count = text.find(':') == std::string::npos ? 1 : std::stoull(text.substr(text.find(':') + 1));
    }
    std::vector<std::uint64_t> seeds = kRegressionSeeds;
    for (std::uint64_t s = first; s < first + count; ++s)
        seeds.push_back(s);
    return seeds;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
}

// One random batch below dir/in, and the options it runs with.
class RandomBatch
{
public:
    RandomBatch(const fixture::TempDir& dir, std::uint64_t seed) : dir(dir), random(seed)
    {
        fs::create_directories(fs::u8path(dir.file("in")));
        const std::vector<std::string> folders = { "in", "in/a", "in/a/deep", "in/b" };
        for (const std::string& folder : folders)
            fs::create_directories(fs::u8path(dir.file(folder)));
        const int files = pick(5, 12);
        for (int i = 0; i < files; ++i)
        {
            const std::string folder = folders[static_cast<std::size_t>(pick(0, 3))];
            writeOne(dir.file(folder + "/f" + std::to_string(i) + ".sofa"));
        }
        static const char* const treatments[] = { "none", "crop", "minphase" };
        options = { "-r", "--treatment", treatments[pick(0, 2)] };
        if (pick(0, 2) > 0)
            options.push_back("-k");
        if (pick(0, 1) == 1)
            options.insert(options.end(), { "--mapping", "interpolate" });
    }

    std::vector<std::string> options;
    std::string contents; // what the batch holds, for a failure's message

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // A valid set of M x N: from a few kilobytes to several megabytes.
    std::string goodSet(fixture::SofaFixture& f)
    {
        static const int lengths[] = { 16, 64, 256, 1024, 4096 };
        f.M = pick(3, 200);
        f.N = lengths[pick(0, 4)];
        f.maxValuesWritten = std::size_t(1) << 22;
        // Directions on a spiral from -60 degrees up, so that there are triangles to interpolate in.
        for (int i = 0; i < f.M; ++i)
            f.sourcePositions.push_back({ std::fmod(i * 137.5, 360.0), -60.0 + 150.0 * (i + 0.5) / f.M, 1.2 });
        const std::string scratch = dir.file("scratch.sofa");
        fixture::writeSofa(scratch, f);
        const std::string bytes = fixture::readFile(scratch);
        fs::remove(fs::u8path(scratch));
        return bytes;
    }

    void writeOne(const std::string& path)
    {
        fixture::SofaFixture f;
        std::string bytes;
        switch (pick(0, 7))
        {
        case 0:
        case 1:
        case 2:
            bytes = goodSet(f);
            contents += "good ";
            break;
        case 3:
        {
            const int size = pick(0, 1) == 0 ? pick(1, 64) : pick(1, 3 << 20);
            bytes.resize(static_cast<std::size_t>(size));
            for (char& c : bytes)
                c = static_cast<char>(pick(0, 255));
            contents += "junk ";
            break;
        }
        case 4:
            bytes = goodSet(f);
            bytes.resize(static_cast<std::size_t>(pick(1, static_cast<int>(bytes.size()) - 1)));
            contents += "truncated ";
            break;
        case 5:
            f.R = 3; // the rules refuse it
            bytes = goodSet(f);
            contents += "refused ";
            break;
        default:
            bytes = goodSet(f);
            bytes[static_cast<std::size_t>(pick(0, static_cast<int>(bytes.size()) - 1))] ^=
                static_cast<char>(1 << pick(0, 7));
            contents += "mutant ";
            break;
        }
        writeBytes(path, bytes);
    }

    const fixture::TempDir& dir;
    std::mt19937 random;
};

struct Outcome
{
    ToolRun run;
    std::map<std::string, std::string> tree;
};

Outcome convert(const fixture::TempDir& dir, const std::vector<std::string>& options, int jobs)
{
    fs::remove_all(fs::u8path(dir.file("out")));
    std::vector<std::string> args = options;
    args.insert(args.end(), { "-j", std::to_string(jobs), dir.file("in"), dir.file("out") });
    Outcome outcome;
    outcome.run = runTool(dir, args);
    outcome.tree = treeOf(dir.file("out"));
    return outcome;
}
} // namespace

TEST(BatchDifferential, AnyNumberOfJobsGivesWhatOneJobGives)
{
    for (const std::uint64_t seed : seedsToRun())
    {
        fixture::TempDir dir;
        const RandomBatch batch(dir, seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + batch.contents);
        const Outcome one = convert(dir, batch.options, 1);
        EXPECT_LT(one.run.status, 1000) << "no signal ends the tool";
        for (int jobs = 2; jobs <= 4; ++jobs)
        {
            SCOPED_TRACE("--jobs " + std::to_string(jobs));
            const Outcome many = convert(dir, batch.options, jobs);
            EXPECT_EQ(many.run.status, one.run.status);
            EXPECT_EQ(many.run.out, one.run.out);
            EXPECT_EQ(many.run.err, one.run.err);
            EXPECT_EQ(many.tree, one.tree);
        }
    }
}

// POSIX signals; Ctrl-C on Windows reaches a console, not a process.
#if !defined(_WIN32)
// Interrupted at a random moment, a batch ends as one job would have ended
// at some point of its walk: its text is the whole batch's text up to there
// (the running file's in part when it was abandoned) and "Aborted by user",
// and a set is on disk, whole, exactly when its success line was printed.
TEST(BatchDifferential, AnInterruptedBatchEndsAsOneJobWouldHave)
{
    const std::string aborted = "Aborted by user\n";
    for (const std::uint64_t seed : seedsToRun())
    {
        fixture::TempDir dir;
        RandomBatch batch(dir, seed);
        batch.options.push_back("-k");
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + batch.contents);
        const Outcome whole = convert(dir, batch.options, 1);
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        for (const int signal : { SIGINT, SIGTERM })
        {
            const int jobs = std::uniform_int_distribution<int>(1, 3)(random);
            const int delayMs = std::uniform_int_distribution<int>(0, 600)(random);
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delayMs) + " ms, --jobs "
                         + std::to_string(jobs));
            fs::remove_all(fs::u8path(dir.file("out")));
            std::vector<std::string> args = batch.options;
            args.insert(args.end(), { "-j", std::to_string(jobs), dir.file("in"), dir.file("out") });
            const Process tool = start(dir, args);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            kill(tool, signal);
            const ToolRun run = finish(dir, tool);
            // A signal at once may end the tool before it made the folder.
            const auto tree = fs::exists(fs::u8path(dir.file("out"))) ? treeOf(dir.file("out"))
                                                                       : std::map<std::string, std::string>();

            std::string said = run.out;
            if (said.size() >= aborted.size() && said.compare(said.size() - aborted.size(), aborted.size(), aborted) == 0)
                said.resize(said.size() - aborted.size());
            else if (!said.empty()) // else the signal came before the tool could say anything
            {
                EXPECT_EQ(said, whole.run.out) << "without an abort, the batch ran to its end";
            }
            EXPECT_EQ(whole.run.out.compare(0, said.size(), said), 0) << run.out;
            if (signal == SIGINT)
            {
                EXPECT_TRUE(said.empty() || said.back() == '\n');
                EXPECT_TRUE(said.size() == whole.run.out.size()
                            || whole.run.out.compare(said.size(), 11, "==========\n") == 0)
                    << "the first Ctrl-C stops between files";
            }
            for (const auto& [name, contents] : tree)
            {
                if (contents == "<dir>")
                    continue;
                EXPECT_EQ(contents, whole.tree.at(name)) << name;
                const std::string set = fs::path(name).extension() == ".txt" ? name.substr(0, name.size() - 4) : name;
                EXPECT_NE(said.find("sucessfully wrote TN file: " + dir.file("out/" + set) + "\n"), std::string::npos)
                    << name << " is on disk without its success line";
            }
            for (const auto& [name, contents] : whole.tree)
                if (contents != "<dir>" && fs::path(name).extension() == ".txt")
                {
                    const std::string set = name.substr(0, name.size() - 4);
                    if (said.find("sucessfully wrote TN file: " + dir.file("out/" + set) + "\n") != std::string::npos)
                    {
                        EXPECT_EQ(tree.count(name), 1u) << name << " was reported written";
                    }
                }
        }
    }
}
#endif
