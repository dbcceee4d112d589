// Runs the real quillon-convert executable: exit codes, standard output, files.

#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "report/Sha256.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <shlobj.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves environ for the program to declare itself; the process-spawning calls included
// above take such an environment array.
extern char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace
{
using fixture::exists;
using fixture::readFile;

// create_directory returns false when the path already exists, so this fails on a leftover
// directory too; an ASSERT here ends only this helper, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void makeDir(const std::string& path)
{
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(path))) << path;
}

// Counts overlapping matches, because each search restarts one byte after the last hit: "aa" is
// found twice in "aaa". Tests use it to demand that a line appears exactly once, not merely
// somewhere.
int countOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Four sets in dir/in, each long enough under minimum phase for a signal to
// land inside its conversion.
[[maybe_unused]] void writeSlowSets(const fixture::TempDir& dir)
{
    // A failed makeDir only ends the helper, so the caller must also check for a fatal failure
    // after calling this.
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    fixture::SofaFixture slow;
    // Thirty measurements of 16384 samples each make one file's conversion take long enough to be
    // caught mid-way.
    slow.M = 30;
    slow.N = 16384;
    for (const char* name : { "1.sofa", "2.sofa", "3.sofa", "4.sofa" })
        fixture::writeSofa(dir.file(std::string("in/") + name), slow);
}

// Sixteen samples per response keep each conversion quick; every other field keeps the fixture's
// defaults.
fixture::SofaFixture smallSet()
{
    fixture::SofaFixture f;
    f.N = 16;
    return f;
}
} // namespace

TEST(QuillonConvert, ConvertsAFileAndPrintsWhatTheStatusBoxWould)
{
    fixture::TempDir dir;
    fixture::writeSofa(dir.file("in.sofa"), smallSet());
    // The output directory "out" does not exist yet; the tool creates it.
    const ToolRun run = runTool(dir, { "--treatment", "crop", "--threshold", "-30", dir.file("in.sofa"), dir.file("out") });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // rfind with position 0 only matches at the start, so the output must begin with the separator
    // line and the banner, in that order.
    EXPECT_EQ(run.out.rfind("==========\nSOFA filename: " + dir.file("in.sofa") + "\nsampling rate: 48000\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("sucessfully wrote TN file: " + dir.file("out/in") + "\n"), std::string::npos);
    // Only the crop treatment is expected to set this flag in the written set's header.
    EXPECT_NE(readFile(dir.file("out/in.txt")).find("% flags: ITD_extracted\r\n"), std::string::npos);
    // A fully successful run writes nothing to standard error.
    EXPECT_EQ(run.err, "");
}

TEST(QuillonConvert, RelativePathsAndDefaultOutputDirectory)
{
    fixture::TempDir dir;
    fixture::writeSofa(dir.file("rel.sofa"), smallSet());
    // Relative to the working directory: run from dir through a relative input.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working directory is process-wide, so it is restored right after the run, before any
    // check could stop the test.
    std::filesystem::current_path(dir.path());
    // With no OUTPUT_DIR argument the set goes to the default folder under configHome(dir).
    const ToolRun run = runTool(dir, { "rel.sofa" });
    std::filesystem::current_path(previous);
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string out = configHome(dir) + "/Kelvane/TarnfieldHRTFs/rel";
    EXPECT_TRUE(exists(out)) << run.out;
    // The header line that a run without --treatment is expected to write; the message ties it to
    // the default treatment.
    EXPECT_NE(readFile(out + ".txt").find("\r\n48000 1 72 2 16 0\r\n"), std::string::npos) << "minimum phase by default";
#if !defined(_WIN32)
    // The command-line tool leaves no settings folder behind on POSIX.
    EXPECT_FALSE(exists(configHome(dir) + "/Kelvane/Quillon")) << "no settings file";
#else
    // Outside the test's folder (where the window may have its settings): removed again.
    std::filesystem::remove(std::filesystem::u8path(out));
    // The default folder is not under dir here, so both written files are deleted by hand.
    std::filesystem::remove(std::filesystem::u8path(out + ".txt"));
#endif
}

TEST(QuillonConvert, ExitCodes)
{
    fixture::TempDir dir;
    fixture::SofaFixture broken = smallSet();
    // Three receivers instead of two: the file opens but fails the tool's check, with "expected
    // two receivers".
    broken.R = 3;
    fixture::writeSofa(dir.file("broken.sofa"), broken);
    // A regular file, so that creating plainfile/sub as a directory must fail.
    std::ofstream(dir.file("plainfile")) << "x";

    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Status 1 is a run that fails on its inputs, 2 a command line that cannot be used; an empty
    // out means stdout is not compared, except for status 2, where it must be empty.
    const Case cases[] = {
        { { dir.file("missing.sofa"), dir.file("o") }, 1, "Error, input '" + dir.file("missing.sofa") + "' doesn't exist\n" },
        { { dir.file("broken.sofa"), dir.file("plainfile/sub") }, 1, "Error creating output dir '" + dir.file("plainfile/sub") + "'\n" },
        { { dir.file("broken.sofa"), dir.file("o") }, 1, "" },
        { {}, 2, "" },
        { { "--treatment", "loud", "x" }, 2, "" },
        { { "--threshold", "12.5", "x" }, 2, "" },
        { { "--bogus", "x" }, 2, "" },
        { { "a", "b", "c" }, 2, "" },
        { { "" }, 2, "" },
        { { dir.file("broken.sofa"), "" }, 2, "" },
        { { "--jobs", "0", "x" }, 2, "" },
        { { "--recursive=yes", "x" }, 2, "" },
        { { "--treatment" }, 2, "" },
        { { "--rate", "999", "x" }, 2, "" },
        { { "--rate", "44.1k", "x" }, 2, "" },
        { { "--normalize", "none", "x" }, 2, "" },
        { { "--normalize=loud", "x" }, 2, "" },
        { { "--equalize", "flat", "x" }, 2, "" },
    };
    for (const Case& c : cases)
    {
        const ToolRun run = runTool(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // Only cases with an expected text compare stdout exactly.
        if (!c.out.empty())
        {
            EXPECT_EQ(run.out, c.out);
        }
        // Every usage error leaves stdout empty and points to --help on stderr.
        if (c.status == 2)
        {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("Try 'quillon-convert --help'"), std::string::npos) << run.err;
        }
    }
    // The broken file again, now to check that its reason line reaches stdout.
    const ToolRun broken3 = runTool(dir, { dir.file("broken.sofa"), dir.file("o") });
    EXPECT_NE(broken3.out.find("expected two receivers\n"), std::string::npos);

    for (const char* option : { "--help", "-h" })
    {
        const ToolRun help = runTool(dir, { option });
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: quillon-convert", 0), 0u) << help.out;
        // Each option the tool accepts must be named in the help text.
        for (const char* named :
             { "--treatment", "--threshold", "--rate", "--normalize", "--equalize", "--recursive", "--keep-going",
               "--lenient", "--jobs", "--version" })
            EXPECT_NE(help.out.find(named), std::string::npos) << named;
    }
    const ToolRun version = runTool(dir, { "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quillon-convert 1.0.0\n");
}

TEST(QuillonConvert, RecursiveDirectoryBatch)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in/B")));
    fixture::writeSofa(dir.file("in/a.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/B/b.SOFA"), smallSet());

    // Without --recursive only the top level is converted, and no output sub-folder is made for
    // in/B.
    const ToolRun flat = runTool(dir, { "--treatment", "none", dir.file("in"), dir.file("flat") });
    EXPECT_EQ(flat.status, 0);
    EXPECT_TRUE(exists(dir.file("flat/a.txt")));
    EXPECT_FALSE(exists(dir.file("flat/B")));

    // With --recursive the input tree is mirrored, and the upper-case .SOFA extension is matched
    // too.
    const ToolRun deep = runTool(dir, { "--recursive", dir.file("in"), dir.file("deep") });
    EXPECT_EQ(deep.status, 0) << deep.out;
    EXPECT_TRUE(exists(dir.file("deep/a.txt")));
    EXPECT_TRUE(exists(dir.file("deep/B/b.txt")));
}

// POSIX signals; Ctrl-C on Windows reaches a console, not a process.
#if !defined(_WIN32)
TEST(QuillonConvert, InterruptStopsBetweenFiles)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeSlowSets(dir));

    // start runs the tool in the background; its stdout goes to dir/stdout, which the loop below
    // polls for up to 6000 × 10 ms = 60 s.
    const pid_t pid = start(dir, { dir.file("in"), dir.file("out") });
    // Wait until the first file is announced, then interrupt.
    for (int i = 0; i < 6000 && readFile(dir.file("stdout")).find("SOFA filename") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGINT);
    const ToolRun run = finish(dir, pid);
    // finish reports a death by signal as 1000 plus the signal number, so this demands the tool
    // ends by SIGINT itself, not by an exit code.
    EXPECT_EQ(run.status, 1000 + SIGINT) << "a shell loop must see death by SIGINT\n" << run.out;
    EXPECT_NE(run.err.find("interrupted, stopping after the running files"), std::string::npos) << run.err;
    const std::size_t aborted = run.out.find("Aborted by user\n");
    ASSERT_NE(aborted, std::string::npos) << run.out;
    // "Aborted by user\n" has 16 characters, so it must end stdout exactly.
    EXPECT_EQ(aborted + 16, run.out.size()) << "the abort is the last line, printed once";
    // Each announced file prints a line of ten '=' (see the banner above); all four would give 40,
    // so fewer means the batch stopped early.
    EXPECT_LT(std::count(run.out.begin(), run.out.end(), '='), 40) << "not every file was converted";
}
#endif

// A tree with a broken file between good ones, in sub-directories so that the
// walk order (listing order inside a directory) is the same for every run.
struct MixedTree
{
    // The broken set sits in b, between good sets in a, c and d, so the failure has files on both
    // sides of it.
    fixture::TempDir dir;
    MixedTree()
    {
        fixture::SofaFixture broken = smallSet();
        broken.R = 3;
        for (const char* sub : { "in", "in/a", "in/b", "in/c", "in/d" })
            makeDir(dir.file(sub));
        fixture::writeSofa(dir.file("in/a/1.sofa"), smallSet());
        fixture::writeSofa(dir.file("in/b/2.sofa"), broken);
        fixture::writeSofa(dir.file("in/c/3.sofa"), smallSet());
        fixture::writeSofa(dir.file("in/d/4.sofa"), smallSet());
    }
};

// The same tree run without and with -k, comparing what each leaves on stderr and on disk.
TEST(QuillonConvert, FailuresAreNamedOnStandardErrorAndKeepGoingGoesOn)
{
    MixedTree t;
    // Every failure on stderr starts with the program name and the file's path.
    const std::string reason = "quillon-convert: " + t.dir.file("in/b/2.sofa") + ": ";
    const ToolRun stops = runTool(t.dir, { "-r", t.dir.file("in"), t.dir.file("o1") });
    EXPECT_EQ(stops.status, 1);
    EXPECT_EQ(stops.err.rfind(reason, 0), 0u) << stops.err;
    EXPECT_EQ(countOf(stops.err, "\n"), 1) << stops.err;
    // 3.sofa comes after the broken file, so without -k it is never written.
    EXPECT_FALSE(exists(t.dir.file("o1/c/3.txt"))) << "without -k the batch ends at the failure";

    const ToolRun goesOn = runTool(t.dir, { "-k", "--recursive", t.dir.file("in"), t.dir.file("o2") });
    EXPECT_EQ(goesOn.status, 1);
    // With -k the good files add nothing to stderr, so it matches the stopping run exactly.
    EXPECT_EQ(goesOn.err, stops.err);
    // The reason is the failed file's last status line.
    const std::string line = goesOn.err.substr(reason.size(), goesOn.err.size() - reason.size() - 1);
    // The reason must also stand as a whole line of stdout.
    EXPECT_NE(goesOn.out.find("\n" + line + "\n"), std::string::npos) << goesOn.out;
    for (const char* set : { "o2/a/1.txt", "o2/c/3.txt", "o2/d/4.txt" })
        EXPECT_TRUE(exists(t.dir.file(set))) << set;
    // Keeping going is not an abort: no abort message is printed.
    EXPECT_EQ(goesOn.out.find("Aborted"), std::string::npos);
}

TEST(QuillonConvert, TwoJobsPrintAndWriteWhatOneJobDoes)
{
    MixedTree t;
    const ToolRun one = runTool(t.dir, { "-k", "-r", "--jobs", "1", t.dir.file("in"), t.dir.file("o") });
    // A snapshot of the first run's output tree, then the tree is removed so the second run starts
    // from nothing.
    const auto oneTree = treeOf(t.dir.file("o"));
    std::filesystem::remove_all(t.dir.file("o"));
    // -j2 gives the job count in the attached short form.
    const ToolRun two = runTool(t.dir, { "-k", "-r", "-j2", t.dir.file("in"), t.dir.file("o") });
    // Two jobs must keep the output in file order: same status, same stdout and stderr byte for
    // byte, and the same files.
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(two.err, one.err);
    EXPECT_EQ(treeOf(t.dir.file("o")), oneTree);
    EXPECT_EQ(oneTree.size(), 10u);

    // Without -k the batch ends at the broken file with either number of jobs.
    const ToolRun oneStops = runTool(t.dir, { "-r", t.dir.file("in"), t.dir.file("p") });
    std::filesystem::remove_all(t.dir.file("p"));
    // --jobs=2 gives the count in the equals form.
    const ToolRun twoStops = runTool(t.dir, { "-r", "--jobs=2", t.dir.file("in"), t.dir.file("p") });
    EXPECT_EQ(twoStops.out, oneStops.out);
    EXPECT_EQ(twoStops.err, oneStops.err);
}

TEST(QuillonConvert, ReportFilesBesideEachSetWithAnyNumberOfJobs)
{
    MixedTree t;
    const ToolRun plain = runTool(t.dir, { "-k", "-r", t.dir.file("in"), t.dir.file("plain") });
    const ToolRun one = runTool(t.dir, { "-k", "-r", "--report", t.dir.file("in"), t.dir.file("one") });
    const ToolRun two = runTool(t.dir, { "-k", "-r", "--report", "-j2", t.dir.file("in"), t.dir.file("two") });
    EXPECT_EQ(one.status, plain.status);
    // Replaces each occurrence of the run's output folder with one common path, so runs into "one"
    // and "two" can be compared as text.
    const auto renamed = [&t](std::string text, const std::string& from) {
        const std::string dir = t.dir.file(from);
        for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
            text.replace(at, dir.size(), t.dir.file("x"));
        return text;
    };
    EXPECT_EQ(renamed(two.out, "two"), renamed(one.out, "one"));

    // Each set written gets its two report files and one line naming the page, after its success line.
    std::size_t sets = 0;
    // Walks every success line; start and end bound the set path printed after the prefix.
    for (std::size_t at = 0; (at = one.out.find("sucessfully wrote TN file: ", at)) != std::string::npos; ++sets)
    {
        const std::size_t start = at + std::string("sucessfully wrote TN file: ").size();
        const std::size_t end = one.out.find('\n', start);
        const std::string set = one.out.substr(start, end - start);
        const std::string named = "wrote report: " + set + ".report.html\n";
        // The report line must come directly after its set's success line.
        EXPECT_EQ(one.out.substr(end + 1, named.size()), named) << one.out;
        EXPECT_TRUE(fixture::exists(set + ".report.json")) << set;
        EXPECT_TRUE(fixture::exists(set + ".report.html")) << set;
        // Continues the search after this line, so each set is counted once.
        at = end;
    }
    EXPECT_GT(sets, 0u);
    // Without --report the same lines but those.
    std::string withoutReport;
    // Rebuilds stdout without the report lines; 14 is the length of "wrote report: ". Each kept
    // line keeps its newline through end - at + 1.
    for (std::size_t at = 0, end; at < one.out.size(); at = end + 1)
    {
        end = one.out.find('\n', at);
        if (one.out.compare(at, 14, "wrote report: ") != 0)
            withoutReport += one.out.substr(at, end - at + 1);
    }
    // The report adds lines to stdout but changes none of the others.
    EXPECT_EQ(renamed(withoutReport, "one"), renamed(plain.out, "plain"));
}

TEST(QuillonConvert, LenientReadsAGeneralFirPairWithAnyNumberOfJobs)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    fixture::SofaFixture general = smallSet();
    // Declared as GeneralFIR and missing DatabaseName, so the strict reader refuses it.
    general.setText("SOFAConventions", "GeneralFIR").dropAttribute("DatabaseName");
    fixture::writeSofa(dir.file("in/general.sofa"), general);
    fixture::writeSofa(dir.file("in/plain.sofa"), smallSet());

    // -k lets plain.sofa still be written after general.sofa fails.
    const ToolRun strict = runTool(dir, { "-k", dir.file("in"), dir.file("strict") });
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("general.sofa: Missing 'DatabaseName' global attribute"), std::string::npos)
        << strict.err;
    // --lenient accepts the set, so the whole batch succeeds without -k.
    const ToolRun one = runTool(dir, { "--lenient", dir.file("in"), dir.file("o") });
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    // Exactly one acceptance line: only general.sofa needs the lenient reading.
    EXPECT_EQ(countOf(one.out, "accepted: GeneralFIR with two receivers and Data.IR (M, R, N) read as an HRIR set\n"),
              1)
        << one.out;
    const auto oneTree = treeOf(dir.file("o"));
    std::filesystem::remove_all(dir.file("o"));
    const ToolRun two = runTool(dir, { "--lenient", "-j2", dir.file("in"), dir.file("o") });
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(treeOf(dir.file("o")), oneTree);
    EXPECT_EQ(oneTree.size(), 4u);
}

// Symbolic links need a privilege on Windows.
#if !defined(_WIN32)
TEST(QuillonConvert, OutputInsideTheInputTreeIsNeverWalked)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in/sub")));
    fixture::writeSofa(dir.file("in/a.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/sub/b.sofa"), smallSet());
    // Directly, and through a link to it elsewhere in the tree.
    ASSERT_EQ(symlink(dir.file("in/converted").c_str(), dir.file("in/sub/link").c_str()), 0);
    // The second pass runs with in/converted already full, so the walk must skip it both by its
    // path and through the link.
    for (int pass = 0; pass < 2; ++pass)
    {
        const ToolRun run = runTool(dir, { "--recursive", dir.file("in"), dir.file("in/converted") });
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Only in/a.sofa and in/sub/b.sofa are converted; nothing under converted is read back as
        // input.
        EXPECT_EQ(countOf(run.out, "sucessfully wrote TN file: "), 2) << run.out;
        EXPECT_TRUE(exists(dir.file("in/converted/sub/b.txt")));
        // No nested converted folder: the output was not copied into itself.
        EXPECT_FALSE(exists(dir.file("in/converted/converted")));
        EXPECT_FALSE(exists(dir.file("in/converted/sub/link")));
    }
}
#endif

// Windows has no FIFOs.
#if !defined(_WIN32)
TEST(QuillonConvert, AFifoNamedLikeASetIsNeverOpened)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    // Opening a FIFO for reading blocks until a writer appears, so the tool must refuse it by its
    // file type and not open it.
    ASSERT_EQ(mkfifo(dir.file("in/pipe.sofa").c_str(), 0644), 0);
    fixture::writeSofa(dir.file("in/z.sofa"), smallSet());
    const ToolRun run = runTool(dir, { dir.file("in"), dir.file("o") });
    // Status 1 for the refused file, even though the batch still ran.
    EXPECT_EQ(run.status, 1);
    const std::string line = "Error, '" + dir.file("in/pipe.sofa") + "' is not a regular file\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    // stderr carries the same line as stdout, after the usual prefix.
    EXPECT_EQ(run.err, "quillon-convert: " + dir.file("in/pipe.sofa") + ": " + line);
    // The refusal of a non-regular file does not end the batch, even without -k.
    EXPECT_TRUE(exists(dir.file("o/z.txt"))) << "the batch goes on";
}
#endif

// Symbolic links need a privilege on Windows.
#if !defined(_WIN32)
TEST(QuillonConvert, ALinkCycleIsWalkedOnce)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in/d")));
    fixture::writeSofa(dir.file("in/d/x.sofa"), smallSet());
    // in/d/up links back to in, so a naive recursive walk would never end.
    ASSERT_EQ(symlink(dir.file("in").c_str(), dir.file("in/d/up").c_str()), 0);
    const ToolRun run = runTool(dir, { "-r", dir.file("in"), dir.file("o") });
    EXPECT_EQ(run.status, 0) << run.err;
    // x.sofa is reached once, not once per trip around the cycle.
    EXPECT_EQ(countOf(run.out, "SOFA filename: "), 1);
}
#endif

TEST(QuillonConvert, ArgumentForms)
{
    fixture::TempDir dir;
    // A name starting with '-' can only be passed as an operand after "--".
    fixture::writeSofa(dir.file("-dash.sofa"), smallSet());
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("empty")));

    // The same options in their equals form.
    const ToolRun equals = runTool(dir, { "--treatment=crop", "--threshold=25", "--", dir.file("-dash.sofa"), dir.file("o") });
    EXPECT_EQ(equals.status, 0) << equals.err;
    EXPECT_NE(readFile(dir.file("o/-dash.txt")).find("% flags: ITD_extracted\r\n"), std::string::npos);

    const ToolRun rated = runTool(dir, { "--rate=44100", "--normalize", "peak", "--", dir.file("-dash.sofa"), dir.file("r") });
    EXPECT_EQ(rated.status, 0) << rated.err;
    EXPECT_NE(rated.out.find("\nresampled from 48000 Hz to 44100 Hz\nlevel normalized: peak to -1 dBFS, gain "),
              std::string::npos)
        << rated.out;
    // The header's first value is the new rate.
    EXPECT_EQ(readFile(dir.file("r/-dash.txt")).rfind("% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n"
                                                       "% flags: ITD_extracted\r\n44100 ", 0),
              0u);

    // The equalisation first, then the level: the peak is that of the set as equalised.
    const ToolRun equalized =
        runTool(dir, { "--equalize=diffuse", "--normalize", "peak", "--", dir.file("-dash.sofa"), dir.file("e") });
    EXPECT_EQ(equalized.status, 0) << equalized.err;
    const std::size_t eq = equalized.out.find("\ndiffuse-field equalized: correction ");
    const std::size_t level = equalized.out.find("\nlevel normalized: peak to -1 dBFS");
    EXPECT_NE(eq, std::string::npos) << equalized.out;
    EXPECT_NE(level, std::string::npos) << equalized.out;
    EXPECT_LT(eq, level);
    // Peak absolute sample over the whole written set.
    float peak = 0.0f;
    for (float v : fixture::readData(dir.file("e/-dash")))
        peak = std::max(peak, std::fabs(v));
    // 20·log10(peak) must be -1 dB within 1e-4 dB, that is a peak near 0.8913.
    EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 1e-4);
    // The diffuse-field correction is written beside the set as an .frd file.
    EXPECT_TRUE(fixture::exists(dir.file("e/-dash.diffuse-field.frd")));

    // An input folder with no set is not an error: status 0, nothing on stdout, one notice on
    // stderr.
    const ToolRun nothing = runTool(dir, { dir.file("empty"), dir.file("o") });
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "quillon-convert: no SOFA file to convert in '" + dir.file("empty") + "'\n");
}

// /dev/full and a POSIX shell.
#if !defined(_WIN32)
TEST(QuillonConvert, AFailedWriteToStandardOutputExitsOne)
{
    fixture::TempDir dir;
    fixture::writeSofa(dir.file("in.sofa"), smallSet());
    // Run through a shell so stdout can be redirected to /dev/full, where every write fails, while
    // stderr goes to a file.
    const std::string command = std::string("'") + QUILLON_CONVERT_EXE + "' '" + dir.file("in.sofa") + "' '"
        + dir.file("o") + "' >/dev/full 2>'" + dir.file("err") + "'";
    // std::system returns a wait status here, so it is decoded with WIFEXITED and WEXITSTATUS.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readFile(dir.file("err")).find("quillon-convert: error writing standard output: "), std::string::npos);
}
#endif

TEST(QuillonConvert, NoFileIsTouchedThatIsNotTheSetOfTheInputBeingConverted)
{
    fixture::TempDir dir;
    // A set without an extension, converted into its own folder, would be
    // overwritten by its own output.
    fixture::writeSofa(dir.file("kemar"), smallSet());
    const std::string before = readFile(dir.file("kemar"));
    // The set for "kemar" in its own folder would be written as dir/kemar, the input itself.
    const ToolRun self = runTool(dir, { "--report", dir.file("kemar"), dir.path() });
    EXPECT_EQ(self.status, 1);
    const std::string refusal =
        "Error, output '" + dir.file("kemar") + "' would overwrite the input '" + dir.file("kemar") + "'";
    EXPECT_EQ(self.out, refusal + "\n");
    EXPECT_EQ(self.err, "quillon-convert: " + dir.file("kemar") + ": " + refusal + "\n");
    // The refusal comes before anything is written: the input is unchanged and no .txt appears.
    EXPECT_EQ(readFile(dir.file("kemar")), before);
    EXPECT_FALSE(exists(dir.file("kemar.txt")));

    // Names are names: a leading ~ stays in OUTPUT_DIR; inputs whose sets would
    // collide (also by letter case, where names differing in it are two
    // files: not on Windows) are refused after the first, with any number of jobs.
#if defined(_WIN32)
    const char* const first = "kemar.sofa";
    const std::vector<const char*> later = { "kemar.txt.sofa" };
#else
    const char* const first = "kemar.SOFA";
    const std::vector<const char*> later = { "kemar.sofa", "kemar.txt.sofa" };
#endif
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    // Four inputs: a name starting with ~ that must not be expanded, and names whose sets collide
    // with an earlier one's files.
    for (const char* name : { "~nosuchuser.sofa", "kemar.sofa", first, "kemar.txt.sofa" })
        fixture::writeSofa(dir.file(std::string("in/") + name), smallSet());
    for (const char* jobs : { "1", "2" })
    {
        SCOPED_TRACE(jobs);
        // Each job count starts from an empty output folder.
        std::filesystem::remove_all(dir.file("out"));
        const ToolRun run = runTool(dir, { "-k", "-j", jobs, dir.file("in"), dir.file("out") });
        EXPECT_EQ(run.status, 1);
        // The ~ is kept as a plain character of the name inside OUTPUT_DIR.
        EXPECT_TRUE(exists(dir.file("out/~nosuchuser.txt")));
        EXPECT_TRUE(exists(dir.file("out/kemar.txt")));
        // Only the ~nosuchuser and kemar sets are written, each as its file and its .txt.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")), {}), 4);
        for (const char* refused : later)
        {
            // Each refused input names the earlier input whose files it would have overwritten.
            const std::string line = "Error, '" + dir.file(std::string("in/") + refused)
                + "' would write the same files as '" + dir.file(std::string("in/") + first) + "'";
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find("quillon-convert: " + dir.file(std::string("in/") + refused) + ": " + line + "\n"),
                      std::string::npos)
                << run.err;
        }
    }
}

// Windows names are UTF-16: bytes that are not UTF-8 cannot name a file.
#if !defined(_WIN32)
TEST(QuillonConvert, NamesThatAreNotUtf8AreConvertedUnderTheirOwnBytes)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    // 0xFF is never valid in UTF-8, so this folder name is not UTF-8.
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in/sub\xFF")));
    fixture::writeSofa(dir.file("in/caf\xE9.sofa"), smallSet());
    fixture::writeSofa(dir.file("in/sub\xFF/x.sofa"), smallSet());
    const ToolRun run = runTool(dir, { "-r", dir.file("in"), dir.file("out") });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(exists(dir.file("out/caf\xE9.txt")));
    // Output names keep the input's exact bytes, also in sub-folders.
    EXPECT_TRUE(exists(dir.file("out/sub\xFF/x.txt")));

    // A failure names the file on standard error with the bytes escaped.
    fixture::SofaFixture broken = smallSet();
    broken.R = 3;
    fixture::writeSofa(dir.file("bad\xE9.sofa"), broken);
    const ToolRun bad = runTool(dir, { dir.file("bad\xE9.sofa"), dir.file("out") });
    EXPECT_EQ(bad.status, 1);
    // On stderr the byte is printed as the four characters \xE9, not as the raw byte.
    EXPECT_EQ(bad.err, "quillon-convert: " + dir.file("bad\\xE9.sofa") + ": expected two receivers\n");
}

// netCDF reads a backslash as a folder separator; here it is a character of
// the name: the named set is converted, not mix/x/y.sofa (six measurements),
// under its own name, and the report's checksum is the named file's.
TEST(QuillonConvert, ABackslashIsACharacterOfTheName)
{
    fixture::TempDir dir;
    std::filesystem::create_directories(dir.file("mix/x"));
    // A file whose name holds a backslash, beside a real folder x holding a y.sofa with six
    // measurements.
    fixture::writeSofa(dir.file("mix/x\\y.sofa"), smallSet());
    fixture::SofaFixture decoy = smallSet();
    decoy.M = 6;
    fixture::writeSofa(dir.file("mix/x/y.sofa"), decoy);

    const ToolRun run = runTool(dir, { "--report", dir.file("mix/x\\y.sofa"), dir.file("out") });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Four measurements shows the named file was read and not the decoy.
    EXPECT_NE(run.out.find("number of measurements: 4\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sucessfully wrote TN file: " + dir.file("out/x\\y") + "\n"), std::string::npos) << run.out;
    const std::string named = readFile(dir.file("mix/x\\y.sofa"));
    // The report's checksum is computed over the named file's bytes.
    EXPECT_NE(readFile(dir.file("out/x\\y.report.json")).find("\"sha256\": \"" + sha256Hex(named.data(), named.size())),
              std::string::npos);
}
#endif

TEST(QuillonConvert, TheReasonIsTheLibrarysOwnText)
{
    fixture::TempDir dir;
    // Plain text, so netCDF cannot recognize the format.
    std::ofstream(dir.file("text.sofa")) << "not a netCDF file\n";
    const ToolRun run = runTool(dir, { dir.file("text.sofa"), dir.file("out") });
    EXPECT_EQ(run.status, 1);
    // The library's own message is passed on unchanged as the reason.
    EXPECT_EQ(run.err, "quillon-convert: " + dir.file("text.sofa") + ": NetCDF: Unknown file format\n");
    EXPECT_NE(run.out.find("Exception occurred: NetCDF: Unknown file format"), std::string::npos) << run.out;
}

// /proc and POSIX signals.
#if !defined(_WIN32)
namespace
{
// The worker processes of the tool running as parent, found by the parent's
// id that each is started with.
std::vector<pid_t> workersOf(pid_t parent)
{
    std::vector<pid_t> workers;
    // /proc/<pid>/cmdline separates arguments with NULs, so this matches the worker flag followed
    // by exactly this parent's id; the closing NUL keeps id 12 from matching 123.
    const std::string marker = std::string("--batch-worker") + '\0' + std::to_string(parent) + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (readFile(entry.path().string() + "/cmdline").find(marker) != std::string::npos)
            workers.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return workers;
}
} // namespace

TEST(QuillonConvert, WorkersNeverOutliveTheirParent)
{
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeSlowSets(dir));

    // SIGTERM can be handled by the tool, SIGKILL cannot; workers must end in both cases.
    for (const int signal : { SIGTERM, SIGKILL })
    {
        SCOPED_TRACE(signal);
        const pid_t pid = start(dir, { "-j", "2", dir.file("in"), dir.file("out") });
        std::vector<pid_t> workers;
        // Polls for up to 60 s until both workers have started.
        for (int i = 0; i < 6000 && workers.size() < 2; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            workers = workersOf(pid);
        }
        ASSERT_EQ(workers.size(), 2u);
        kill(pid, signal);
        const ToolRun run = finish(dir, pid);
        // The parent itself must end by the signal sent.
        EXPECT_EQ(run.status, 1000 + signal);
        bool gone = false;
        // Allows up to 5 s for the workers to notice that the parent is gone and exit.
        for (int i = 0; i < 500 && !gone; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            gone = workersOf(pid).empty();
        }
        EXPECT_TRUE(gone);
        // Clears the output so the next signal starts from the same state.
        std::filesystem::remove_all(dir.file("out"));
    }
}
#endif

#if !defined(_WIN32)
// One-byte changes to LISTEN 1002 on which the file library crashes (SIGSEGV)
// and loops for ever, found by fuzzing: each fails alone, and SIGTERM ends
// the tool at once while the library is stuck.
TEST(QuillonConvert, AFileTheLibraryCrashesOrHangsOnFailsAloneAndATermEndsAHang)
{
    const std::string original = readFile(QUILLON_SHARED_SOFA_DIR "/LISTEN_1002_IRC_1002_C_HRIR.sofa");
    // Too short, or not there at all, and the bit flips below at offsets up to 8089 could not
    // apply, so the test is skipped.
    if (original.size() < 8192)
        GTEST_SKIP() << "no shared set LISTEN 1002";
    fixture::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeDir(dir.file("in")));
    // A copy of the original with one bit flipped at the given offset.
    const auto mutant = [&](std::size_t offset, int bit) {
        std::string bytes = original;
        bytes[offset] = static_cast<char>(bytes[offset] ^ (1 << bit));
        return bytes;
    };
    // Named to sort before b.sofa, so with -k the good file comes after the crash.
    std::ofstream(dir.file("in/a-crash.sofa"), std::ios::binary) << mutant(8089, 3);
    std::ofstream(dir.file("in/b.sofa"), std::ios::binary) << original;
    // Kept outside in, so the batch run above never meets it.
    std::ofstream(dir.file("hang.sofa"), std::ios::binary) << mutant(7894, 1);

    const ToolRun crashed = runTool(dir, { "-k", dir.file("in"), dir.file("out") });
    EXPECT_EQ(crashed.status, 1);
    // The crash ends only the conversion process: the tool reports the signal as this file's
    // reason.
    EXPECT_EQ(crashed.err, "quillon-convert: " + dir.file("in/a-crash.sofa") + ": the conversion process ended by signal "
                               + std::to_string(SIGSEGV) + "\n");
    // The good file after the crash is still written.
    EXPECT_TRUE(exists(dir.file("out/b.txt"))) << crashed.out;

    const pid_t pid = start(dir, { dir.file("hang.sofa"), dir.file("out") });
    for (int i = 0; i < 6000 && readFile(dir.file("stdout")).find("SOFA filename") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A further half second so the worker is inside the library's loop when the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    const ToolRun hung = finish(dir, pid);
    // The worker is ended after its half-second grace, long before the hang
    // watchdog (30 s) could have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_EQ(hung.status, 1000 + SIGTERM);
    // The stuck worker must be gone when the parent has finished.
    EXPECT_TRUE(workersOf(pid).empty());
    // An interrupted conversion leaves no set behind.
    EXPECT_FALSE(exists(dir.file("out/hang.txt")));
}
#endif
