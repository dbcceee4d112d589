/*
 * Tests the batch converter thread end to end against the worker double built from
 * QUILLON_TEST_WORKER_EXE. Each test writes SOFA sets into a temporary input tree, runs a batch
 * through ConvertThread, and checks both the text the thread gathered and what ended up on disk.
 * runBatch covers the usual case of running a batch to its end. startAndWaitForFirstFile serves
 * the tests that stop or quit partway through a file, which rely on slowSet and on input names
 * containing "slow" or "stuck" to keep a file running long enough.
 */
#include "batch/ConvertThread.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>

namespace
{
using fixture::exists;

void makeDir(const std::string& path)
{
    // create_directory returns false if the path already exists, so this also catches two tests
    // sharing a folder name. A failed ASSERT here returns only from makeDir; the calling test
    // keeps running.
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(path))) << path;
}

fixture::SofaFixture smallSet()
{
    fixture::SofaFixture f;
    f.M = 4;
    f.N = 16;
    return f;
}

// Slow enough under minimum phase (long responses) for a stop to land inside it.
fixture::SofaFixture slowSet()
{
    fixture::SofaFixture slow;
    slow.M = 30;
    slow.N = 16384;
    return slow;
}

ConversionSettings settingsFor(const std::string& in, const std::string& out)
{
    ConversionSettings settings;
    settings.inFile = in;
    settings.outDir = out;
    return settings;
}

// The worker double (tests/batch/TestWorker.cpp): the real conversion,
// slowed or stuck for files so named.
WorkerCommand testWorker()
{
    return workerCommandOf(QUILLON_TEST_WORKER_EXE);
}

void startAndWaitForFirstFile(ConvertThread& thread, ConversionSettings& settings)
{
    // convert is given a pointer to the settings, so the caller's settings must outlive the batch;
    // this is why tests keep them as locals.
    thread.convert(&settings);
    // The isThreadRunning check ends the wait if the batch finishes or fails before any file
    // starts, so the loop cannot spin forever.
    while (thread.getFilesStarted() < 1 && thread.isThreadRunning())
        juce::Thread::sleep(1);
}

int countOf(const juce::String& text, const juce::String& what)
{
    int count = 0;
    // Each search starts one character past the previous match, so overlapping matches count: in
    // "aaa", "aa" is found at 0 and at 1, giving 2.
    for (int at = text.indexOf(what); at >= 0; at = text.indexOf(at + 1, what))
        ++count;
    return count;
}

// Runs one batch to its end and returns everything it printed.
juce::String runBatch(const std::string& in, const std::string& out, bool recurse,
                      int procOption = toProcOption(Treatment::none))
{
    ConversionSettings settings;
    settings.inFile = in;
    settings.outDir = out;
    settings.recurse = recurse;
    // The default procOption is Treatment::none converted to an option number, and treatmentOf
    // converts it back.
    settings.request.treatment = treatmentOf(procOption);
    ConvertThread thread(testWorker());
    thread.convert(&settings);
    // EXPECT rather than ASSERT, so the messages are still returned and printed even when the
    // batch overruns its 60 s.
    EXPECT_TRUE(thread.waitForThreadToExit(60000));
    return thread.takeMessages();
}
} // namespace

TEST(ConvertThread, MirrorsTheTreeWhenRecursing)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::writeSofa(in.file("a.sofa"), smallSet());
    makeDir(in.file("B"));
    makeDir(in.file("B/C"));
    fixture::writeSofa(in.file("B/b.sofa"), smallSet());
    fixture::writeSofa(in.file("B/C/c.SoFa"), smallSet());

    const juce::String messages = runBatch(in.path(), out.path(), true);
    // The expected text must match the converter's printed line character for character.
    EXPECT_EQ(countOf(messages, "sucessfully wrote TN file: "), 3) << messages;
    // Each set becomes an extensionless data file plus a .txt beside it, under the mirrored
    // folders. "c.SoFa" shows the extension is matched without regard to case.
    for (const char* made : { "a", "a.txt", "B/b", "B/b.txt", "B/C/c", "B/C/c.txt" })
        EXPECT_TRUE(exists(out.file(made))) << made;
    EXPECT_EQ(countOf(messages, "Aborted by user"), 0);
}

TEST(ConvertThread, WithoutRecursionOnlyTheDirectorysOwnSofaFiles)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::writeSofa(in.file("x.SOFA"), smallSet());
    fixture::writeSofa(in.file(".hidden.sofa"), smallSet());
    fixture::writeSofa(in.file("set.final.sofa"), smallSet());
    fixture::writeSofa(in.file("notes.sofa.bak"), smallSet());
    fixture::writeSofa(in.file("hrir.nc"), smallSet());
    makeDir(in.file("sub"));
    fixture::writeSofa(in.file("sub/s.sofa"), smallSet());

    // Expected without recursion: x.SOFA, .hidden.sofa and set.final.sofa convert, with only the
    // last ".sofa" removed. The .bak and .nc files are skipped, and "sub" is never entered.
    const juce::String messages = runBatch(in.path(), out.path(), false);
    EXPECT_EQ(countOf(messages, "sucessfully wrote TN file: "), 3) << messages;
    for (const char* made : { "x", ".hidden", "set.final" })
        EXPECT_TRUE(exists(out.file(made))) << made;
    for (const char* skipped : { "notes.sofa", "hrir", "sub", "s" })
        EXPECT_FALSE(exists(out.file(skipped))) << skipped;
}

TEST(ConvertThread, SingleFileConvertsWhateverItsName)
{
    struct Case
    {
        const char* input;
        const char* base;
    };
    // A single named file converts whatever its extension. Only a trailing extension is dropped,
    // so ".sofa" keeps its whole name and "plain" stays as it is.
    for (const Case& c : { Case { "hrir.nc", "hrir" }, Case { "x.SOFA", "x" }, Case { "set.final.sofa", "set.final" },
                           Case { ".sofa", ".sofa" }, Case { "plain", "plain" } })
    {
        SCOPED_TRACE(c.input);
        fixture::TempDir in;
        fixture::TempDir out;
        fixture::writeSofa(in.file(c.input), smallSet());
        const juce::String messages = runBatch(in.file(c.input), out.path(), false);
        // The success line ends with the full output path and a newline, so a longer name that
        // merely begins with this one does not match.
        EXPECT_TRUE(messages.contains("sucessfully wrote TN file: " + juce::String(out.file(c.base)) + "\n")) << messages;
        EXPECT_TRUE(exists(out.file(c.base)));
        EXPECT_TRUE(exists(out.file(std::string(c.base) + ".txt")));
    }
}

TEST(ConvertThread, FirstFailureEndsTheWholeBatch)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::SofaFixture broken = smallSet();
    // This set is refused by the converter, and its text ends with "expected two receivers".
    broken.R = 1;
    // Two sub-trees, each failing on its first file: whichever is listed first
    // ends the batch, so exactly one file is ever tried.
    for (const char* dir : { "one", "two" })
    {
        makeDir(in.file(dir));
        fixture::writeSofa(in.file(std::string(dir) + "/bad.sofa"), broken);
        makeDir(in.file(std::string(dir) + "/deeper"));
        fixture::writeSofa(in.file(std::string(dir) + "/deeper/good.sofa"), smallSet());
    }
    const juce::String messages = runBatch(in.path(), out.path(), true);
    // One "SOFA filename: " header means exactly one file was tried before the batch ended.
    EXPECT_EQ(countOf(messages, "SOFA filename: "), 1) << messages;
    EXPECT_TRUE(messages.endsWith("expected two receivers\n")) << messages;
    EXPECT_FALSE(exists(out.file("one/deeper/good")));
    EXPECT_FALSE(exists(out.file("two/deeper/good")));
}

TEST(ConvertThread, FailedWriteDoesNotEndTheBatch)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::writeSofa(in.file("a.sofa"), smallSet());
    fixture::writeSofa(in.file("b.sofa"), smallSet());
    // A directory where the data file for "a" should go makes that write fail.
    makeDir(out.file("a"));
    ConversionSettings settings;
    settings.inFile = in.path();
    settings.outDir = out.path();
    settings.request.treatment = Treatment::crop;
    ConvertThread thread(testWorker());
    thread.convert(&settings);
    ASSERT_TRUE(thread.waitForThreadToExit(60000));
    const juce::String messages = thread.takeMessages();
    EXPECT_EQ(countOf(messages, "error writing HRTF file: "), 1) << messages;
    EXPECT_EQ(countOf(messages, "sucessfully wrote TN file: "), 1) << messages;
    // The failed write is counted as a failure, yet b.sofa still converts afterward.
    EXPECT_EQ(thread.getFilesFailed(), 1);
    EXPECT_TRUE(exists(out.file("b.txt")));
}

TEST(ConvertThread, OutputSubdirectoryThatCannotBeMadeEndsTheBatch)
{
    fixture::TempDir in;
    fixture::TempDir out;
    makeDir(in.file("B"));
    fixture::writeSofa(in.file("B/b.sofa"), smallSet());
    // A regular file named B takes the place of the mirrored folder, so creating that folder
    // fails.
    std::ofstream(out.file("B")) << "a file where the mirrored directory should be";
    const juce::String messages = runBatch(in.path(), out.path(), true);
    // The whole output is the single error line: the batch stops before converting anything.
    EXPECT_EQ(messages, "Error creating output dir '" + juce::String(out.file("B")) + "'\n");
}

TEST(ConvertThread, StopBetweenFilesPrintsOneAbortAndConvertsNothingMore)
{
    fixture::TempDir in;
    fixture::TempDir out;
    for (const char* name : { "1.sofa", "2.sofa", "3.sofa", "4.sofa" })
        fixture::writeSofa(in.file(name), slowSet());
    ConversionSettings settings = settingsFor(in.path(), out.path());
    ConvertThread thread(testWorker());
    startAndWaitForFirstFile(thread, settings);
    // With 60 s to wait, the stop is expected to take effect between files, so stopBatch returns
    // true.
    EXPECT_TRUE(thread.stopBatch(60000));
    const juce::String messages = thread.takeMessages();
    EXPECT_EQ(countOf(messages, "Aborted by user\n"), 1) << messages;
    EXPECT_TRUE(messages.endsWith("Aborted by user\n"));
    // Fewer than four headers shows the stop cut the batch short.
    EXPECT_LT(countOf(messages, "SOFA filename: "), 4);
    EXPECT_TRUE(thread.wasAborted());
}

TEST(ConvertThread, AbandonedFileLeavesNoSetBehind)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::writeSofa(in.file("slow.sofa"), slowSet());
    ConversionSettings settings = settingsFor(in.file("slow.sofa"), out.path());
    // Slow at every safe point, so the file always outlasts a zero wait.
    ConvertThread thread(testWorker());
    startAndWaitForFirstFile(thread, settings);
    // The file's text shows as it goes.
    juce::String before;
    // Polls in 5 ms steps, for up to 60 s, until the first text of the running file arrives.
    for (int waited = 0; before.isEmpty() && waited < 60000; waited += 5)
    {
        before += thread.takeMessages();
        juce::Thread::sleep(5);
    }
    // A zero wait cannot outlast the slow file, so stopBatch returns false and the file is
    // abandoned.
    EXPECT_FALSE(thread.stopBatch(0));
    before += thread.takeMessages();
    EXPECT_TRUE(before.startsWith("==========\nSOFA filename: ")) << before;
    // The worker is ended within a second; nothing of the abandoned run
    // arrives after the forced stop, and nothing of it is on disk.
    ASSERT_TRUE(thread.waitForThreadToExit(1500));
    // The extra 200 ms gives any late message from the ended worker time to arrive before the
    // buffer is checked.
    juce::Thread::sleep(200);
    EXPECT_EQ(thread.takeMessages(), juce::String());
    EXPECT_FALSE(exists(out.file("slow")));
    EXPECT_FALSE(exists(out.file("slow.txt")));
    // An empty output folder shows that no temporary files were left behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 0);

    // The same object serves the next batch.
    thread.convert(&settings);
    ASSERT_TRUE(thread.waitForThreadToExit(60000));
    EXPECT_TRUE(thread.takeMessages().contains("sucessfully wrote TN file: "));
    EXPECT_TRUE(exists(out.file("slow.txt")));
}

// A FIFO and a symbolic link: Windows has no FIFOs, and its links need a privilege.
#if !defined(_WIN32)
TEST(ConvertThread, OutputInsideTheInputAndAFifoAreLeftAlone)
{
    fixture::TempDir in;
    makeDir(in.file("out"));
    makeDir(in.file("sub"));
    fixture::writeSofa(in.file("sub/a.sofa"), smallSet());
    ASSERT_EQ(mkfifo(in.file("sub/p.sofa").c_str(), 0644), 0);
    ASSERT_EQ(symlink(in.file("out").c_str(), in.file("sub/again").c_str()), 0);
    const juce::String messages = runBatch(in.path(), in.file("out"), true);
    // The FIFO named like a SOFA file is reported as not a regular file rather than converted.
    EXPECT_TRUE(messages.contains("Error, '" + juce::String(in.file("sub/p.sofa")) + "' is not a regular file\n"))
        << messages;
    EXPECT_EQ(countOf(messages, "sucessfully wrote TN file: "), 1) << messages;
    EXPECT_TRUE(exists(in.file("out/sub/a.txt")));
    EXPECT_FALSE(exists(in.file("out/out")));
    EXPECT_FALSE(exists(in.file("out/sub/again")));
}
#endif

TEST(ConvertThread, MessagesArriveWholeAndInOrder)
{
    ConvertThread thread(testWorker());
    // printMsg formats printf-style, and pieces without a newline are joined onto the same line in
    // the buffer.
    thread.printMsg("first %d", 1);
    thread.printMsg(" and more\n");
    thread.printMsg("%s\n", "\xC3\xA9t\xC3\xA9");
    // The UTF-8 bytes passed through %s come back as the same characters.
    EXPECT_EQ(thread.takeMessages(), juce::String::fromUTF8("first 1 and more\n\xC3\xA9t\xC3\xA9\n"));
    // takeMessages drains the buffer, so a second call right away returns an empty string.
    EXPECT_EQ(thread.takeMessages(), juce::String());
}

TEST(ConvertThread, EndForQuitIsBoundedAndLeavesNoTemporaries)
{
    fixture::TempDir in;
    fixture::TempDir out;
    fixture::writeSofa(in.file("stuck.sofa"), slowSet());
    ConversionSettings settings = settingsFor(in.file("stuck.sofa"), out.path());
    // One safe point that takes long, as a call into a library may.
    ConvertThread thread(testWorker());
    startAndWaitForFirstFile(thread, settings);
    // Temporaries as an interrupted write leaves them, and a file that only looks like one.
    std::ofstream(out.file(".stuck.quillon-AbC123.tmp")) << "part";
    std::ofstream(out.file(".stuck.txt.quillon-AbC123.tmp")) << "part";
    std::ofstream(out.file("other.tmpAbC123")) << "not ours";
    juce::Thread::sleep(50);
    const auto before = juce::Time::getMillisecondCounter();
    // The worker double makes the first safe point of "stuck" take 1.5 s, so a 100 ms wait returns
    // false.
    EXPECT_FALSE(thread.endForQuit(100));
    // The worker is ended within a second, its file's temporaries with it.
    ASSERT_TRUE(thread.waitForThreadToExit(1500));
    // The timing starts before endForQuit, so the bound covers the wait, the ending of the worker
    // and the thread's exit together.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 1500u);
    EXPECT_FALSE(exists(out.file(".stuck.quillon-AbC123.tmp")));
    EXPECT_FALSE(exists(out.file(".stuck.txt.quillon-AbC123.tmp")));
    EXPECT_TRUE(exists(out.file("other.tmpAbC123")));
    EXPECT_FALSE(exists(out.file("stuck.txt")));
}
