// A set is replaced as a whole: a writer killed at any moment leaves the old
// pair, the new pair or a data file without header, never a mix, and the next
// writer into the folder removes what it left. Writers are set_writer
// processes (SetWriterMain.cpp).

#include "hrtf/HrtfSet.h"

#include "fixtures/Files.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn is handed the test's own environment through environ.
extern char** environ;

namespace
{
using fixture::exists;
using fixture::readFile;

// Runs the set_writer program on path, writing the set named by which; stopBefore is passed on as
// the change before which the writer halts, with 0 for a full run.
pid_t startWriter(const std::string& path, const char* which, int stopBefore = 0)
{
    const std::string stop = std::to_string(stopBefore);
    std::vector<char*> argv = { const_cast<char*>(QUILLON_SET_WRITER), const_cast<char*>(path.c_str()),
                                const_cast<char*>(which), const_cast<char*>(stop.c_str()), nullptr };
    pid_t pid = -1;
    // On a failed spawn the expectation fails and pid stays -1.
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// The exit status, or -1 when the writer did not exit by itself.
int waitFor(pid_t pid)
{
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A writer killed by a signal or still stopped gives -1, so callers can tell it from exit
    // codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // Reaping the killed writer ensures it is gone before the files are inspected, and leaves no
    // zombie.
    waitFor(pid);
}

std::vector<std::string> temporariesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().find(".quillon-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// The two sets' files as complete runs write them.
class SetReplacement : public ::testing::Test
{
protected:
    // Runs each writer once to completion into a throwaway folder and keeps the bytes it produced,
    // as the reference for "old" and "new".
    static void SetUpTestSuite()
    {
        fixture::TempDir reference;
        for (const char* which : { "old", "new" })
        {
            const std::string path = reference.file(which);
            ASSERT_EQ(waitFor(startWriter(path, which)), 0) << which;
            Pair& pair = std::string(which) == "old" ? oldPair : newPair;
            pair.data = readFile(path);
            pair.header = readFile(path + ".txt");
            ASSERT_FALSE(pair.header.empty()) << which;
        }
        // The two data files must differ in size, so that stateOf can always tell which set a data
        // file belongs to.
        ASSERT_NE(oldPair.data.size(), newPair.data.size());
    }

    struct Pair
    {
        std::string data, header;
    };

    // "old pair", "new pair", "old data" or "new data" (without header);
    // anything else is a fault.
    static std::string stateOf(const std::string& path)
    {
        const std::string data = readFile(path);
        // Data that matches neither reference is "torn".
        const std::string generation = data == oldPair.data ? "old" : data == newPair.data ? "new" : "torn";
        if (!exists(path + ".txt"))
            return generation + " data";
        const std::string header = readFile(path + ".txt");
        const std::string headerGeneration =
            header == oldPair.header ? "old" : header == newPair.header ? "new" : "torn";
        // A mix is reported as, for example, "data new with header old", which no test accepts.
        return generation == headerGeneration ? generation + " pair"
                                              : "data " + generation + " with header " + headerGeneration;
    }

    // The next write into the folder leaves the old pair and nothing else.
    static void expectNextWriteCleansUp(const fixture::TempDir& dir, const std::string& label)
    {
        // Writes the old set once more, which must also clear what an earlier writer left, whether
        // that writer is dead or killed.
        ASSERT_EQ(waitFor(startWriter(dir.file("Head"), "old")), 0) << label;
        EXPECT_EQ(stateOf(dir.file("Head")), "old pair") << label;
        EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>()) << label;
    }

    static Pair oldPair, newPair;
};

SetReplacement::Pair SetReplacement::oldPair;
SetReplacement::Pair SetReplacement::newPair;
} // namespace

TEST_F(SetReplacement, KilledAtEachStepOfTheCommit)
{
    // The commit removes the old header, renames the data into place, then the header.
    const struct
    {
        int stopBefore;
        const char* state;
        std::size_t temporaries;
    } cases[] = {
        { 1, "old pair", 2 },
        { 2, "old data", 2 },
        { 3, "new data", 1 },
    };
    fixture::TempDir dir;
    const std::string path = dir.file("Head");
    ASSERT_EQ(waitFor(startWriter(path, "old")), 0);
    for (const auto& c : cases)
    {
        const std::string label = "stopped before change " + std::to_string(c.stopBefore);
        const pid_t writer = startWriter(path, "new", c.stopBefore);
        int status = 0;
        // The writer halts itself before the given change; WUNTRACED makes waitpid return on the
        // stop instead of waiting for an exit.
        ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
        ASSERT_TRUE(WIFSTOPPED(status)) << label;
        EXPECT_EQ(stateOf(path), c.state) << label;
        EXPECT_EQ(temporariesIn(dir.path()).size(), c.temporaries) << label;

        // A live writer's temporaries stay, whoever cleans.
        removeTemporaryFiles(path);
        // removeTemporaryFiles must leave a running writer's temporaries alone, so the count is
        // unchanged.
        EXPECT_EQ(temporariesIn(dir.path()).size(), c.temporaries) << label;

        kill(writer);
        // Killing the stopped writer must not change what it had already committed.
        EXPECT_EQ(stateOf(path), c.state) << label;
        expectNextWriteCleansUp(dir, label);
    }
    // And the dead writer's are removed by a cleaner too.
    const pid_t writer = startWriter(path, "new", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
    kill(writer);
    // The writer stopped before change 1 left its two temporaries when it was killed.
    EXPECT_EQ(temporariesIn(dir.path()).size(), 2u);
    removeTemporaryFiles(path);
    EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>());
}

TEST_F(SetReplacement, KilledAtAnyMomentOfALongWrite)
{
    fixture::TempDir dir;
    const std::string path = dir.file("Head");
    ASSERT_EQ(waitFor(startWriter(path, "old")), 0);
    // Kill times spread over one whole write on this machine.
    const auto start = std::chrono::steady_clock::now();
    // Timing one full write gives the span across which the kills below are spread.
    ASSERT_EQ(waitFor(startWriter(path, "new")), 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(stateOf(path), "new pair");
    expectNextWriteCleansUp(dir, "after a whole write");

    constexpr int kKills = 16;
    for (int k = 0; k < kKills; ++k)
    {
        const std::string label = "killed after " + std::to_string(k) + "/" + std::to_string(kKills) + " of a write";
        const pid_t writer = startWriter(path, "new");
        // The delays run from 0 up to 15/16 of a whole write, so kills fall before, during and
        // near the end of the commit.
        std::this_thread::sleep_for(whole * k / kKills);
        kill(writer);
        const std::string state = stateOf(path);
        // A killed writer may also have finished, so the complete new pair is allowed as well.
        EXPECT_TRUE(state == "old pair" || state == "old data" || state == "new data" || state == "new pair")
            << label << ": " << state;
        expectNextWriteCleansUp(dir, label);
    }
}

TEST_F(SetReplacement, ReadOnlyFolderGivesTheSystemsReason)
{
    fixture::TempDir dir;
    const std::string folder = dir.file("readonly");
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    // The folder's parent must be searchable by the unprivileged child, or the error would come
    // from it instead.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Root writes anywhere: the write runs in a child without its rights.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Permission bits do not stop root, so a root test drops to uid and gid 65534 first; exit
        // code 3 reports that this failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        HrtfSetInfo info(1);
        info.elevs = { 0 };
        info.numAz = { 1 };
        HrtfSet set(info);
        // The result goes back as one string through the pipe, because the child's own
        // expectations would not reach the parent's report.
        const std::string text = set.write(folder + "/Head") ? "written" : set.errorMsg + "|" + set.errorCause;
        const bool sent = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    ASSERT_EQ(waitFor(child), 0);
    EXPECT_EQ(text, "Can't create HRTF data file " + folder + "/Head\n|Permission denied");
}

TEST(SetWriters, TwoAtOnceLeaveOneWholePair)
{
    fixture::TempDir dir;
    const std::string path = dir.file("Head");
    // Two sets told apart by their sampling rate and size.
    std::vector<HrtfSet> sets;
    for (std::int32_t rate : { 44100, 48000 })
    {
        HrtfSetInfo info(1);
        info.sampRate = rate;
        // numBCoeff of 441 and 480 give the two sets data of different sizes, so the data file
        // shows which set won.
        info.numBCoeff = rate / 100;
        info.elevs = { 0 };
        info.numAz = { 72 };
        sets.emplace_back(info);
    }
    for (int round = 0; round < 20; ++round)
    {
        std::vector<std::thread> writers;
        for (HrtfSet& set : sets)
            writers.emplace_back([&set, &path] { EXPECT_TRUE(set.write(path)) << set.errorMsg; });
        for (std::thread& writer : writers)
            writer.join();
        const std::string header = readFile(path + ".txt");
        const std::size_t size = readFile(path).size();
        const bool first = header.find("\r\n44100 1 ") != std::string::npos;
        const bool second = header.find("\r\n48000 1 ") != std::string::npos;
        // The header must name exactly one sampling rate, and the data size must then match that
        // same set, so the pair is never a mix of both writers.
        ASSERT_TRUE(first != second) << header;
        const HrtfSet& winner = first ? sets[0] : sets[1];
        EXPECT_EQ(size, winner.data.size() * 4) << "round " << round;
    }
    // Both writers succeed every round, and neither may leave a temporary behind.
    EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>());
}
