/*
 * Checks how an HRTF set is written as a pair of files: a data file of 4-byte big-endian floats,
 * optionally run through the scrambleWords key stream, and a CRLF text header at the same path
 * plus ".txt". An example set and helpers that list a folder, decode the data file and compare
 * float bits feed tests of exact bytes, header variants, the key stream, failed writes,
 * permissions and long names. Failures are judged through errorMsg and errorCause. Several tests
 * also confirm that writing leaves the set's own data bits untouched, even when the file is
 * scrambled.
 */
#include "hrtf/HrtfSet.h"

#include "fixtures/Files.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using fixture::readFile;


// The example set: ITD_extracted, rings -30/0/30 with 4/6/4 azimuths, 256 b
// coefficients, 44100 Hz: 14 HRTFs of 512 floats.
HrtfSet exampleSet(std::int32_t flags = ITD_extracted)
{
    HrtfSetInfo info(3);
    info.flags = flags;
    info.sampRate = 44100;
    info.numBCoeff = 256;
    info.elevs = { -30, 0, 30 };
    info.numAz = { 4, 6, 4 };
    HrtfSet set(info);
    // Values of the form (i % 97) * 0.125 - 3 are exact in float, so the bit comparisons after a
    // round trip cannot be spoiled by rounding.
    for (std::size_t i = 0; i < set.data.size(); ++i)
        set.data[i] = static_cast<float>(i % 97) * 0.125f - 3.0f;
    // A known first value makes the first four stored bytes predictable: 1.0 must appear as 3F 80
    // 00 00.
    set.data[0] = 1.0f;
    return set;
}

std::vector<std::string> namesIn(const std::string& directory)
{
    std::vector<std::string> names;
    // Every entry is listed, temporaries included, so the tests can require that a write leaves
    // exactly the expected names.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the data file back: undo the key stream if asked, then big-endian words.
std::vector<float> decode(const std::string& bytes, bool scrambled)
{
    // A trailing partial word, if any, is dropped by the division.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        std::uint32_t stored = 0;
        // Copies the file bytes unchanged into a host-order word, so that unscrambling sees the
        // same word values the writer scrambled.
        std::memcpy(&stored, bytes.data() + 4 * i, 4);
        words[i] = stored;
    }
    // The KeyStream test shows that scrambling twice restores the words, so the same call undoes
    // the writer's scrambling.
    if (scrambled)
        scrambleWords(words.data(), words.size());  // little-endian host: the byte rule
    std::vector<float> values(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(&words[i]);
        // Builds the value with the first stored byte as the most significant, so the file is read
        // as big-endian whatever the host order.
        const std::uint32_t bigEndian = (std::uint32_t { b[0] } << 24) | (std::uint32_t { b[1] } << 16)
                                        | (std::uint32_t { b[2] } << 8) | std::uint32_t { b[3] };
        std::memcpy(&values[i], &bigEndian, 4);
    }
    return values;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares raw bytes rather than with ==, so a NaN equals itself with its payload and -0.0 is
    // told apart from 0.0.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(HrtfFiles, ExampleSetByteForByte)
{
    fixture::TempDir dir;
    HrtfSet set = exampleSet();
    set.itds[1] = -3.0f;
    set.itds[2] = 0.5f;
    // These ITDs exercise %f formatting: 1234.5678 prints as 1234.567749, the nearest float, and
    // -1e-7 prints as -0.000000 with its sign kept.
    set.itds[3] = 1234.5678f;
    set.itds[4] = -1e-7f;
    set.itds[5] = 2.0000005f;
    const std::vector<float> before = set.data;
    const std::string path = dir.file("Head");
    ASSERT_TRUE(set.write(path)) << set.errorMsg;
    EXPECT_EQ(set.path, path);
    EXPECT_TRUE(set.errorMsg.empty());

    const std::string data = readFile(path);
    // 4 + 6 + 4 = 14 HRTFs of 512 floats is 7168 floats, and 7168 * 4 bytes = 28672.
    ASSERT_EQ(data.size(), 28672u);
    EXPECT_EQ(data.substr(0, 4), std::string("\x3F\x80\x00\x00", 4)) << "1.0 is stored as 3F 80 00 00";
    EXPECT_TRUE(sameBits(decode(data, false), before));
    // Writing must not alter the set's own samples.
    EXPECT_TRUE(sameBits(set.data, before));

    // The flags field 2 stands for ITD_extracted alone, and num_a_coeff 0 is the default when
    // numACoeff is never set.
    std::string expected = "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n"
                           "% flags: ITD_extracted\r\n"
                           "44100 3 14 2 256 0\r\n"
                           "% elevs(1,:)\r\n"
                           "-30 0 30\r\n"
                           "% elevs(2,:)\r\n"
                           "4 6 4\r\n"
                           "%  ITDs(1...n_hrtf)\r\n";
    // itds has one entry per HRTF (14 here); the unset ones print as 0.000000, as the sixth value
    // in the check below shows.
    for (float itd : set.itds)
    {
        char line[64];
        std::snprintf(line, sizeof line, "%f\r\n", static_cast<double>(itd));
        expected += line;
    }
    EXPECT_EQ(readFile(path + ".txt"), expected);
    EXPECT_NE(expected.find("\r\n-3.000000\r\n0.500000\r\n1234.567749\r\n-0.000000\r\n2.000000\r\n0.000000\r\n"),
              std::string::npos);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> { "Head", "Head.txt" }));
}

TEST(HrtfFiles, HeaderVariants)
{
    fixture::TempDir dir;
    const struct
    {
        const char* name;
        std::int32_t flags;
        std::vector<std::int32_t> elevs, numAz;
        const char* displayName;
        std::string expected;
    } cases[] = {
        { "no flags", 0, { 0 }, { 2 }, "",
          "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n% flags:\r\n44100 1 2 0 2 1\r\n"
          "% elevs(1,:)\r\n0\r\n% elevs(2,:)\r\n2\r\n" },
        { "display name first", 0, { 0 }, { 2 }, "My Head",
          "%% displayName: My Head\r\n% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n% flags:\r\n"
          "44100 1 2 0 2 1\r\n% elevs(1,:)\r\n0\r\n% elevs(2,:)\r\n2\r\n" },
        { "all flags", symmetric | freq_domain | encrypted, { 0 }, { 2 }, "",
          "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n% flags: symmetric freq_domain encrypted\r\n"
          "44100 1 2 13 2 1\r\n% elevs(1,:)\r\n0\r\n% elevs(2,:)\r\n2\r\n" },
        { "no rings", ITD_extracted, {}, {}, "",
          "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n% flags: ITD_extracted\r\n"
          "44100 0 0 2 2 1\r\n% elevs(1,:)\r\n% elevs(2,:)\r\n%  ITDs(1...n_hrtf)\r\n" },
    };
    for (const auto& c : cases)
    {
        HrtfSetInfo info(static_cast<std::int32_t>(c.elevs.size()));
        info.flags = c.flags;
        info.sampRate = 44100;
        info.numBCoeff = 2;
        info.numACoeff = 1;
        info.elevs = c.elevs;
        info.numAz = c.numAz;
        HrtfSet set(info);
        set.displayName = c.displayName;
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(set.write(path)) << set.errorMsg;
        EXPECT_EQ(readFile(path + ".txt"), c.expected) << c.name;
        // The data file size must be 4 bytes times numHrtf times hrtfSize, which is 0 for the
        // no-rings case.
        EXPECT_EQ(readFile(path).size(), 4u * static_cast<std::size_t>(set.numHrtf * set.hrtfSize)) << c.name;
    }
}

TEST(HrtfFiles, EncryptedDataDecodesWithTheKeyStream)
{
    fixture::TempDir dir;
    HrtfSet set = exampleSet(ITD_extracted | encrypted);
    // The NaN payload and the negative zero check that scrambling and byte reordering keep every
    // bit, not only the value.
    set.data[1] = std::nanf("0x12345");  // payload must survive the round trip
    set.data[2] = -0.0f;
    const std::vector<float> before = set.data;
    const std::string path = dir.file("Scrambled");
    ASSERT_TRUE(set.write(path)) << set.errorMsg;
    // The scrambled copy goes only to the file; the set's data in memory must keep its plain bits.
    EXPECT_TRUE(sameBits(set.data, before));

    const std::string data = readFile(path);
    ASSERT_EQ(data.size(), 28672u);
    EXPECT_NE(data.substr(0, 4), std::string("\x3F\x80\x00\x00", 4));
    // First word: 3F 80 00 00 with k(0) = 0x4B against the first stored byte.
    EXPECT_EQ(data.substr(0, 4), std::string("\x74\x80\x00\x00", 4));
    EXPECT_TRUE(sameBits(decode(data, true), before));

    const std::string header = readFile(path + ".txt");
    // 10 is ITD_extracted (2) plus encrypted (8).
    EXPECT_NE(header.find("% flags: ITD_extracted encrypted\r\n44100 3 14 10 256 0\r\n"), std::string::npos);
}

TEST(ScrambleWords, KeyStream)
{
    std::vector<std::uint32_t> words(16, 0);
    scrambleWords(words.data(), words.size());
    // Doubling; after a value with bit 13 set the next one is XORed with 0x4B.
    const std::vector<std::uint32_t> expected = { 0x4B,    0x96,    0x12C,   0x258,   0x4B0,    0x960,
                                                  0x12C0,  0x2580,  0x4B4B,  0x9696,  0x12D2C,  0x25A13,
                                                  0x4B426, 0x96807, 0x12D045, 0x25A08A };
    EXPECT_EQ(words, expected);

    // The top bit falls off in 32-bit arithmetic, and twice restores.
    std::vector<std::uint32_t> many(100);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::vector<std::uint32_t> original = many;
    scrambleWords(many.data(), many.size());
    EXPECT_NE(many, original);
    // Scrambling XORs the words with a fixed key stream, so a second pass restores the originals.
    scrambleWords(many.data(), many.size());
    EXPECT_EQ(many, original);
}

TEST(HrtfFiles, FailuresLeaveNothingBehindAndDataUnchanged)
{
    fixture::TempDir dir;
    {
        // A plain file, so that a path through it fails with "Not a directory".
        std::ofstream(dir.file("plainFile")) << "x";
    }
    const struct
    {
        const char* name;
        std::string path;
        const char* cause;
    } cases[] = {
        { "missing directory", dir.file("missing/Head"), "No such file or directory" },
        { "directory is a file", dir.file("plainFile/Head"), "Not a directory" },
        { "proc", "/proc/Head", "No such file or directory" },
    };
    for (const auto& c : cases)
    {
        HrtfSet set = exampleSet();
        const std::vector<float> before = set.data;
        EXPECT_FALSE(set.write(c.path)) << c.name;
        EXPECT_EQ(set.errorMsg, "Can't create HRTF data file " + c.path + "\n") << c.name;
        EXPECT_EQ(set.errorCause, c.cause) << c.name;
        // A failed data write must not leave a header behind.
        EXPECT_FALSE(std::filesystem::exists(c.path + ".txt")) << c.name;
        EXPECT_TRUE(sameBits(set.data, before)) << c.name;

        // writeData and writeHeader take their target from set.path, which write would otherwise
        // fill in; each is also checked on its own for its message.
        set.path = c.path;
        EXPECT_FALSE(set.writeData()) << c.name;
        EXPECT_EQ(set.errorMsg, "Can't create HRTF data file " + c.path + "\n") << c.name;
        EXPECT_FALSE(set.writeHeader()) << c.name;
        EXPECT_EQ(set.errorMsg, "Can't create header file " + c.path + ".txt\n") << c.name;
        EXPECT_EQ(set.errorCause, c.cause) << c.name;
    }
    // None of the failed writes may leave a file or a temporary in the folder.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> { "plainFile" }));

    // The header's place is taken by a directory: nothing of the old pair is
    // replaced, and no temporary file stays.
    HrtfSet set = exampleSet();
    // A directory at the header's path makes the header step fail with "Is a directory" after the
    // data could have been written.
    std::filesystem::create_directory(dir.file("Blocked.txt"));
    {
        std::ofstream(dir.file("Blocked")) << "old";
    }
    EXPECT_FALSE(set.write(dir.file("Blocked")));
    EXPECT_EQ(set.errorMsg, "Can't create header file " + dir.file("Blocked.txt") + "\n");
    EXPECT_EQ(set.errorCause, "Is a directory");
    EXPECT_EQ(readFile(dir.file("Blocked")), "old");
    // The old data file keeps its "old" contents, and nothing else is left, not even a temporary.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> { "Blocked", "Blocked.txt", "plainFile" }));
    ASSERT_TRUE(set.write(dir.file("Free"))) << set.errorMsg;
    // A later successful write must clear the errorCause left by the failed one.
    EXPECT_TRUE(set.errorCause.empty());
}

TEST(HrtfFiles, FullDeviceIsAFailedWrite)
{
    // Small data fails when the buffer is flushed, large data in fwrite itself.
    for (std::int32_t numBCoeff : { 4, 65536 })
    {
        HrtfSetInfo info(1);
        info.flags = ITD_extracted | encrypted;
        info.numBCoeff = numBCoeff;
        info.elevs = { 0 };
        info.numAz = { 2 };
        HrtfSet set(info);
        for (std::size_t i = 0; i < set.data.size(); ++i)
            set.data[i] = static_cast<float>(i) * 0.5f;
        const std::vector<float> before = set.data;

        // Every write to /dev/full fails with ENOSPC, so both failure paths can be reached without
        // filling a real disk.
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        EXPECT_FALSE(set.writeDataStream(full, "/dev/full")) << numBCoeff;
        // rfind with position 0 matches only at the start, so this checks that errorMsg begins
        // with the given text.
        EXPECT_EQ(set.errorMsg.rfind("Error writing '/dev/full' (", 0), 0u) << set.errorMsg;
        EXPECT_EQ(set.errorCause, "No space left on device");
        EXPECT_TRUE(sameBits(set.data, before)) << numBCoeff;
        std::fclose(full);

        // Cleared so the header check cannot be satisfied by the message left from the data write.
        set.errorMsg.clear();
        full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        EXPECT_FALSE(set.writeHeaderStream(full, "/dev/full")) << numBCoeff;
        EXPECT_EQ(set.errorMsg.rfind("Error writing header file /dev/full", 0), 0u) << set.errorMsg;
        EXPECT_EQ(set.errorCause, "No space left on device");
        std::fclose(full);
    }
}

TEST(HrtfFiles, ReplacingKeepsTheFilesPermissions)
{
    fixture::TempDir dir;
    const std::string path = dir.file("Head");
    {
        std::ofstream(path) << "old";
    }
    ::chmod(path.c_str(), 0640);
    HrtfSet set = exampleSet();
    ASSERT_TRUE(set.write(path)) << set.errorMsg;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((path + ".txt").c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and at once restored.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "a new file gets the default permissions";
}

TEST(HrtfFiles, NameTooLongForATemporarySuffixStillWrites)
{
    fixture::TempDir dir;
    // 250 bytes plus ".txt" is 254, within the usual 255-byte name limit; the set must still be
    // written under exactly these two names.
    const std::string name(250, 'n');
    HrtfSet set = exampleSet();
    ASSERT_TRUE(set.write(dir.file(name))) << set.errorMsg;
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> { name, name + ".txt" }));
    EXPECT_EQ(readFile(dir.file(name)).size(), 28672u);
}
