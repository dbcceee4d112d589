// The batch runner with workers: the same text, failures and files for any
// number of jobs; a worker that crashes or hangs ends only its file. And the
// plan: links, cycles, and outputs that would overwrite an input or each other.

#include "batch/BatchRunner.h"
#include "batch/CaseProbe.h"
#include "batch/ChildProcess.h"
#include "batch/Worker.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace
{
using fixture::exists;
using fixture::readFile;

struct Recorder : BatchListener
{
    std::string text;
    std::string errorText;
    std::vector<std::pair<std::string, std::string>> failures;

    void statusText(const std::string& t) override { text += t; }
    void workerOutput(const std::string&) override {}
    void workerErrorOutput(const std::string& t) override { errorText += t; }
    void stepFailed(const std::string& path, const std::string& reason) override { failures.emplace_back(path, reason); }
};

fixture::SofaFixture smallSet()
{
    fixture::SofaFixture f;
    f.M = 4;
    f.N = 16;
    return f;
}

void makeDir(const std::string& path)
{
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(path))) << path;
}

// How the runner names the test worker's abort(): a signal on POSIX systems;
// on Windows the C library's abort() ends the process with status 3.
#if defined(_WIN32)
const std::string kAbortReason = "the conversion process ended with status 3";
#else
const std::string kAbortReason = "the conversion process ended by signal " + std::to_string(SIGABRT);
#endif

// Every file below root with a digest of its contents.
std::map<std::string, std::size_t> treeOf(const std::string& root)
{
    std::map<std::string, std::size_t> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        tree[std::filesystem::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? std::hash<std::string>()(readFile(entry.path().string())) : 0;
    return tree;
}

struct BatchRun
{
    BatchResult result;
    Recorder recorded;
    std::map<std::string, std::size_t> tree;
};

WorkerCommand workerOf(const char* program, int silenceLimitMs = 30000)
{
    WorkerCommand command = workerCommandOf(program);
    command.silenceLimitMs = silenceLimitMs;
    return command;
}

// One batch of in into a fresh out (removed first), run to its end.
BatchRun runInto(const std::string& in, const std::string& out, int jobs, bool keepGoing, const WorkerCommand& worker,
                 const ConversionOptions& options = {})
{
    std::filesystem::remove_all(out);
    makeDir(out);
    ConversionSettings settings;
    settings.inFile = in;
    settings.outDir = out;
    settings.recurse = true;
    settings.keepGoing = keepGoing;
    settings.jobs = jobs;
    settings.request.treatment = Treatment::crop;
    settings.request.options = options;
    std::vector<BatchStep> steps;
    EXPECT_TRUE(planBatch(settings, steps));
    BatchRun run;
    BatchControl control;
    run.result = runBatch(settings, steps, run.recorded, control, worker);
    run.tree = treeOf(out);
    return run;
}

std::vector<BatchStep> planOf(const std::string& in, const std::string& out, bool recurse = true, bool report = false)
{
    ConversionSettings settings;
    settings.inFile = in;
    settings.outDir = out;
    settings.recurse = recurse;
    settings.request.options.writeReport = report;
    std::vector<BatchStep> steps;
    EXPECT_TRUE(planBatch(settings, steps));
    return steps;
}
} // namespace

TEST(BatchRunner, AnyNumberOfJobsGivesWhatOneJobGives)
{
    fixture::TempDir dir;
    fixture::SofaFixture broken = smallSet();
    broken.R = 3;
    for (const char* sub : { "in", "in/a", "in/b", "in/c", "in/d" })
        makeDir(dir.file(sub));
    fixture::writeSofa(dir.file("in/a/1.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/a/2.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/b/3.sofa"), broken);
    fixture::writeSofa(dir.file("in/c/4.sofa"), smallSet());
#if defined(_WIN32)
    // Windows has no FIFOs; a file that is no set fails in its place.
    std::ofstream(dir.file("in/c/5.sofa")) << "not a set";
#else
    ASSERT_EQ(mkfifo(dir.file("in/c/5.sofa").c_str(), 0644), 0);
#endif
    fixture::writeSofa(dir.file("in/d/6.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/d/7.sofa"), smallSet());

    // Keeping going, the sets are also resampled and normalised: the workers
    // get every option.
    ConversionOptions rateAndLevel;
    rateAndLevel.outputRate = 44100;
    rateAndLevel.normalization = Normalization::frontal;
    for (const bool keepGoing : { true, false })
    {
        SCOPED_TRACE(keepGoing ? "keep going" : "ends at the failure");
        const ConversionOptions options = keepGoing ? rateAndLevel : ConversionOptions();
        const BatchRun one = runInto(dir.file("in"), dir.file("out"), 1, keepGoing, workerOf(QUILLON_CONVERT_EXE), options);
        EXPECT_EQ(one.result.failed, keepGoing ? 2 : 1);
        EXPECT_EQ(one.recorded.text.find("resampled from 48000 Hz to 44100 Hz\n") != std::string::npos, keepGoing);
        for (int jobs = 2; jobs <= 4; ++jobs)
        {
            SCOPED_TRACE(jobs);
            const BatchRun many =
                runInto(dir.file("in"), dir.file("out"), jobs, keepGoing, workerOf(QUILLON_CONVERT_EXE), options);
            EXPECT_EQ(many.recorded.text, one.recorded.text);
            EXPECT_EQ(many.recorded.errorText, one.recorded.errorText);
            EXPECT_EQ(many.recorded.failures, one.recorded.failures);
            EXPECT_EQ(many.tree, one.tree);
            EXPECT_EQ(many.result.failed, one.result.failed);
        }
    }
}

TEST(BatchRunner, AWorkerThatCrashesOrHangsEndsOnlyItsFile)
{
    fixture::TempDir dir;
    makeDir(dir.file("in"));
    for (const char* name : { "1.sofa", "2-crash.sofa", "3-hang.sofa", "4.sofa", "5.sofa" })
        fixture::writeSofa(dir.file(std::string("in/") + name), smallSet());

    std::string first;
    for (int jobs = 1; jobs <= 4; ++jobs)
    {
        SCOPED_TRACE(jobs);
        const BatchRun run = runInto(dir.file("in"), dir.file("out"), jobs, true, workerOf(QUILLON_TEST_WORKER_EXE, 1000));
        const std::vector<std::pair<std::string, std::string>> expected = {
            { dir.file("in/2-crash.sofa"), kAbortReason },
            { dir.file("in/3-hang.sofa"), "the conversion process stopped responding and was ended" },
        };
        EXPECT_EQ(run.recorded.failures, expected);
        EXPECT_NE(run.recorded.text.find("SOFA filename: " + dir.file("in/2-crash.sofa") + "\n" + kAbortReason),
                  std::string::npos)
            << run.recorded.text;
        // The pool replaced its workers: every other file converted, and
        // nothing of the lost ones is left in the output.
        std::vector<std::string> files;
        for (const auto& [name, contents] : run.tree)
            files.push_back(name);
        EXPECT_EQ(files, (std::vector<std::string> { "1", "1.txt", "4", "4.txt", "5", "5.txt" }));
        if (first.empty())
            first = run.recorded.text;
        EXPECT_EQ(run.recorded.text, first);
    }
}

// Symbolic and hard links: made by POSIX calls (on Windows symbolic links
// need a privilege an ordinary user lacks).
#if !defined(_WIN32)
TEST(BatchPlan, ADirectoryReachedByTwoPathsIsConvertedUnderBoth)
{
    fixture::TempDir dir;
    makeDir(dir.file("in"));
    makeDir(dir.file("in/A"));
    fixture::writeSofa(dir.file("in/A/a.sofa"), smallSet());
    ASSERT_EQ(symlink("A", dir.file("in/L").c_str()), 0);
    ASSERT_EQ(symlink("..", dir.file("in/A/up").c_str()), 0);  // a cycle: cut
    std::vector<std::string> sets;
    for (const BatchStep& step : planOf(dir.file("in"), dir.file("out")))
        if (step.kind == BatchStep::Kind::convert)
            sets.push_back(step.outPath);
    EXPECT_EQ(sets, (std::vector<std::string> { dir.file("out/A/a"), dir.file("out/L/a") }));
}
#endif

TEST(BatchPlan, OutputsThatWouldOverwriteAnInputOrEachOtherAreRefused)
{
    fixture::TempDir dir;
    makeDir(dir.file("in"));
    // Any bytes name a file on POSIX systems; Windows' names are UTF-16, and
    // letter case does not tell them apart (kemar.SOFA is kemar.sofa there).
#if defined(_WIN32)
#define ACCENTED "caf\xC3\xA9"
#define KEMAR "kemar.sofa"
#else
#define ACCENTED "caf\xE9"
#define KEMAR "kemar.SOFA"
#endif
    for (const char* name : { "kemar.sofa", KEMAR, "kemar.txt.sofa", "other.sofa", "~nosuchuser.sofa",
                              ACCENTED ".sofa", "a.report.json.sofa", "a.sofa" })
        fixture::writeSofa(dir.file(std::string("in/") + name), smallSet());
#if !defined(_WIN32)
    // Names that differ in letter case alone: two sets where the output
    // folder tells them apart, one where it folds case.
    fixture::writeSofa(dir.file("in/Mix.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/mix.sofa"), smallSet());
    const bool caseSensitive = CaseProbe().namesDifferByCase(dir.file("out"));
#endif

    struct Expected
    {
        const char* input;
        const char* outcome; // the set's base name, or the refusal
    };
    const std::string in = dir.file("in/");
    const std::vector<Expected> cases = {
#if !defined(_WIN32)
        { "Mix.sofa", "Mix" },
#endif
        { "a.report.json.sofa", "a.report.json" },
        { "a.sofa", "Error, 'IN/a.sofa' would write the same files as 'IN/a.report.json.sofa'\n" },
        { ACCENTED ".sofa", ACCENTED },
#if !defined(_WIN32)
        { "kemar.SOFA", "kemar" },
        { "kemar.sofa", "Error, 'IN/kemar.sofa' would write the same files as 'IN/kemar.SOFA'\n" },
#else
        { "kemar.sofa", "kemar" },
#endif
        { "kemar.txt.sofa", "Error, 'IN/kemar.txt.sofa' would write the same files as 'IN/" KEMAR "'\n" },
#if !defined(_WIN32)
        { "mix.sofa", caseSensitive ? "mix" : "Error, 'IN/mix.sofa' would write the same files as 'IN/Mix.sofa'\n" },
#endif
        { "other.sofa", "other" },
        { "~nosuchuser.sofa", "~nosuchuser" },
    };
    const std::vector<BatchStep> steps = planOf(dir.file("in"), dir.file("out"), false, true);
    ASSERT_EQ(steps.size(), cases.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(cases[i].input);
        EXPECT_EQ(steps[i].inPath, in + cases[i].input);
        std::string outcome = cases[i].outcome;
        for (std::size_t at; (at = outcome.find("IN/")) != std::string::npos;)
            outcome.replace(at, 3, in);
        if (outcome.rfind("Error", 0) == 0)
        {
            EXPECT_EQ(steps[i].kind, BatchStep::Kind::refused);
            EXPECT_EQ(steps[i].refusal, outcome);
        }
        else
        {
            EXPECT_EQ(steps[i].kind, BatchStep::Kind::convert);
            EXPECT_EQ(steps[i].outPath, dir.file("out/" + outcome));
        }
    }
}

#if !defined(_WIN32)
TEST(BatchPlan, AnOutputThatIsTheInputItselfIsRefused)
{
    fixture::TempDir dir;
    fixture::writeSofa(dir.file("kemar"), smallSet());
    // Converted into its own folder, the set would be the file itself; so it
    // would through a hard link in another folder.
    makeDir(dir.file("out"));
    ASSERT_EQ(link(dir.file("kemar").c_str(), dir.file("out/kemar.txt").c_str()), 0);
    for (const std::string& out : { dir.path(), dir.file("out") })
    {
        SCOPED_TRACE(out);
        const std::vector<BatchStep> steps = planOf(dir.file("kemar"), out);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, BatchStep::Kind::refused);
        const std::string output = out == dir.path() ? dir.file("kemar") : dir.file("out/kemar.txt");
        EXPECT_EQ(steps[0].refusal,
                  "Error, output '" + output + "' would overwrite the input '" + dir.file("kemar") + "'\n");
    }
}
#endif

TEST(CaseProbe, AFolderFoldsCaseOrNotAsItsFileSystemDoes)
{
    fixture::TempDir dir;
    CaseProbe probe;
    // Windows' folders fold case; the temporary folder of a Linux system does not.
#if defined(_WIN32)
    EXPECT_FALSE(probe.namesDifferByCase(dir.path()));
#else
    EXPECT_TRUE(probe.namesDifferByCase(dir.path()));
#endif
    // A folder yet to be made is its nearest existing ancestor's; the probe leaves nothing behind.
    EXPECT_EQ(probe.namesDifferByCase(dir.file("not/yet")), probe.namesDifferByCase(dir.path()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST(BatchRunner, AFileWaitingForItsTurnLongerThanTheHangLimitIsNotHung)
{
    fixture::TempDir dir;
    makeDir(dir.file("in"));
    // The first file takes seconds, passing its (slowed) safe points; the
    // second is done at once, waits for its turn well past the limit, and
    // then takes a while to put its set in place.
    fixture::SofaFixture slow = smallSet();
    slow.M = 60;
    slow.N = 1024;
    fixture::writeSofa(dir.file("in/1-slow.sofa"), slow);
    fixture::writeSofa(dir.file("in/2-late.sofa"), smallSet());
    const BatchRun run = runInto(dir.file("in"), dir.file("out"), 2, false, workerOf(QUILLON_TEST_WORKER_EXE, 1000));
    EXPECT_EQ(run.result.failed, 0) << run.recorded.text;
    EXPECT_TRUE(exists(dir.file("out/1-slow.txt")));
    EXPECT_TRUE(exists(dir.file("out/2-late.txt")));
}
