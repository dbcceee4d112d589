/*
 * Runs convertFile and convertSofaFile end to end on SOFA files that fixture::SofaFixture writes
 * into a TempDir, capturing every message with a CapturingSink. Each check reads back the set's
 * header lines, its float samples and the files beside it. Helpers build three fixtures: a
 * four-measurement horizontal ring, a ring whose ears start at known onset samples, and a
 * 1000-measurement set large enough to be read in slabs. The tests cover treatments and their
 * header flags, refusals of bad samples, positions and delays, how Data.Delay is applied, reports
 * and their checksums, abandonment through the safe-point callback, and equal results from
 * chunked, whole, shared-core and single-thread reads.
 */
#include "convert/ConvertSofaFile.h"
#include "convert/Treatment.h"
#include "report/Report.h"
#include "report/Sha256.h"
#include "messages/MessageText.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "SetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace
{
using fixture::exists;
using fixture::readData;
using fixture::readFile;
using settest::headerLines;
using fixture::readData;

// Four measurements on the horizontal ring, each with its own impulse response.
fixture::SofaFixture ringFixture(int N)
{
    // The layout is measurement-major: index (m × 2 + r) × N + n, with two receivers per
    // measurement. Each value depends on m, r and n and decays as 1 / (1 + n), so a stored
    // response traces back to one measurement and ear. For example, m 1, r 0, n 0 gives sin(1) ≈
    // 0.841.
    fixture::SofaFixture f;
    f.M = 4;
    f.N = N;
    f.sourcePositions = { { 0, 0, 1.5 }, { 90, 0, 1.5 }, { 180, 0, 1.5 }, { 270, 0, 1.5 } };
    f.ir.resize(static_cast<std::size_t>(4 * 2 * N));
    for (int m = 0; m < 4; ++m)
        for (int r = 0; r < 2; ++r)
            for (int n = 0; n < N; ++n)
                f.ir[static_cast<std::size_t>((m * 2 + r) * N + n)] = std::sin(0.3 * n + m + 0.5 * r) / (1 + n);
    return f;
}

// Later tests also pass raw integers as procOption; the out-of-range 3 and -1 are expected to
// convert exactly as none.
constexpr int kNone = toProcOption(Treatment::none);
constexpr int kCrop = toProcOption(Treatment::crop);
constexpr int kMinPhase = toProcOption(Treatment::minimumPhase);
constexpr int kThreshold = kDefaultCropThresholdDb;
constexpr double kNetcdfFill = 9.969209968386869e36;  // NC_FILL_DOUBLE

// result is the outcome's completed flag, so a conversion whose set write failed still counts as
// true. outPath has no extension, and the set's .txt sits beside it.
struct Converted
{
    bool result = false;
    std::string messages;
    std::string outPath;
};

// Writes the fixture to name.sofa and converts it to name. options replaces the request's options
// wholesale, so only procOption and cropThresh come from fromSettings.
Converted convert(const fixture::TempDir& dir, const fixture::SofaFixture& f, int procOption, int cropThresh = kThreshold,
                  const std::string& name = "set", const ConversionOptions& options = {})
{
    const std::string sofaPath = dir.file(name + ".sofa");
    fixture::writeSofa(sofaPath, f);
    fixture::CapturingSink sink;
    Converted c;
    c.outPath = dir.file(name);
    ConversionRequest request = ConversionRequest::fromSettings(procOption, cropThresh);
    request.options = options;
    c.result = convertFile(sink, sofaPath, c.outPath, request).completed;
    c.messages = sink.text;
    return c;
}

// The messages with the input and output paths replaced, so that two
// conversions under different names compare.
std::string messagesWithoutPaths(const Converted& c)
{
    std::string text = c.messages;
    // outPath plus .sofa is replaced first. outPath is its prefix, so replacing outPath first
    // would leave .sofa behind after PATH.
    for (const std::string& path : { c.outPath + ".sofa", c.outPath })
        for (std::size_t at; (at = text.find(path)) != std::string::npos;)
            text.replace(at, path.size(), "PATH");
    return text;
}

// Two conversions match when they agree on completion, on their messages apart from paths, and on
// whether a set exists. When both sets exist, their bytes and the .txt beside each must be equal.
void expectSameConversion(const Converted& a, const Converted& b)
{
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(messagesWithoutPaths(a), messagesWithoutPaths(b));
    EXPECT_EQ(exists(a.outPath), exists(b.outPath));
    if (exists(a.outPath) && exists(b.outPath))
    {
        EXPECT_TRUE(readFile(a.outPath) == readFile(b.outPath));
        EXPECT_EQ(readFile(a.outPath + ".txt"), readFile(b.outPath + ".txt"));
    }
}
} // namespace

TEST(ConvertSofaFile, ReportsEveryStepAndWritesTheSet)
{
    fixture::TempDir dir;
    const Converted c = convert(dir, ringFixture(8), kNone);
    ASSERT_TRUE(c.result) << c.messages;
    // Target 63 is azimuth 315 (63 × 5 degrees), 45 degrees from both 270 and 0; the report
    // matches it to the measurement at 270.
    const std::string head = "==========\nSOFA filename: " + dir.file("set.sofa") + "\n"
                             "sampling rate: 48000\n"
                             "number of measurements: 4\n"
                             "number of receivers: 2\n"
                             "number of samples per measurement: 8\n"
                             "average angular spacing: 0 degrees\n"
                             "choosing target spacing: 5 degrees\n"
                             "1 target elevs: 0 to 0\n"
                             "largest error 0.765367 (43.9 deg) at targetIndex 63\n"
                             "TN (el 0 az 315) <=> SOFA (el 0 az 270)\n"
                             "average error 0.387617 (22.2 deg)\n";
    EXPECT_EQ(c.messages.substr(0, head.size()), head);
    const std::string tail = "sucessfully wrote TN file: " + c.outPath + "\n";
    ASSERT_GE(c.messages.size(), tail.size());
    EXPECT_EQ(c.messages.substr(c.messages.size() - tail.size()), tail);

    const auto lines = headerLines(c.outPath);
    // One elevation of 72 azimuths, 8 samples each. Flags are 0 under none, so no ITD lines
    // follow.
    const std::vector<std::string> expected = { "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff",
                                                "% flags:",
                                                "48000 1 72 0 8 0",
                                                "% elevs(1,:)",
                                                "0",
                                                "% elevs(2,:)",
                                                "72" };
    EXPECT_EQ(lines, expected);

    // Targets at 0, 90, 180 and 270 degrees hold measurements 0 to 3, as 32-bit floats.
    const fixture::SofaFixture f = ringFixture(8);
    const std::vector<float> data = readData(c.outPath);
    // 72 targets × 2 ears × 8 samples = 1152 floats.
    ASSERT_EQ(data.size(), 72u * 16u);
    for (int m = 0; m < 4; ++m)
    {
        // 18 targets of 5 degrees make 90, so measurement m lands at target 18m: left ear, then
        // right, 8 samples each.
        const std::size_t target = static_cast<std::size_t>(m) * 18;
        for (int r = 0; r < 2; ++r)
            for (int n = 0; n < 8; ++n)
                EXPECT_EQ(data[target * 16 + static_cast<std::size_t>(r * 8 + n)],
                          static_cast<float>(f.ir[static_cast<std::size_t>((m * 2 + r) * 8 + n)]));
    }
}

TEST(ConvertSofaFile, FolderNamedInOtherScriptsServesInputAndOutput)
{
    // UTF-8 paths reach netCDF's open and the set writer unchanged (on
    // Windows through the programs' manifest).
    fixture::TempDir dir;
    // The folder name is written as escaped UTF-8 bytes, so the test doesn't depend on the source
    // file's encoding. u8path turns those bytes into the platform's path.
    const std::string folder = "J\xC3\xB6rg \xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B \xE6\x96\x87\xE4\xBB\xB6";
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir.file(folder))));
    const Converted c = convert(dir, ringFixture(8), kMinPhase, kThreshold, folder + "/set");
    ASSERT_TRUE(c.result) << c.messages;
    EXPECT_NE(c.messages.find("SOFA filename: " + dir.file(folder + "/set.sofa") + "\n"), std::string::npos);
    EXPECT_NE(c.messages.find("sucessfully wrote TN file: " + c.outPath + "\n"), std::string::npos) << c.messages;
    const auto lines = headerLines(c.outPath);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff");
    // 72 targets × 2 ears × 8 samples. Minimum phase keeps 8 here; the next test's table shows how
    // other lengths change.
    EXPECT_EQ(readData(c.outPath).size(), 72u * 2u * 8u);
}

TEST(ConvertSofaFile, TreatmentDecidesLengthAndFlags)
{
    struct Case
    {
        int N, procOption;
        const char* row;
        bool itds;
    };
    // The row fields follow the header's first line. Under minimum phase the length rounds up to a
    // power of two in every case listed (4 → 4, 5 → 8, 200 → 256, 256 → 256), while crop keeps N.
    // Crop and minimum phase set flag 2 and add ITD lines; options 3 and -1 act as none.
    const Case cases[] = {
        { 200, kNone, "48000 1 72 0 200 0", false },    { 200, kCrop, "48000 1 72 2 200 0", true },
        { 200, kMinPhase, "48000 1 72 2 256 0", true }, { 256, kMinPhase, "48000 1 72 2 256 0", true },
        { 4, kMinPhase, "48000 1 72 2 4 0", true },     { 5, kMinPhase, "48000 1 72 2 8 0", true },
        { 4, kNone, "48000 1 72 0 4 0", false },        { 200, 3, "48000 1 72 0 200 0", false },
        { 200, -1, "48000 1 72 0 200 0", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "N " << c.N << " option " << c.procOption);
        fixture::TempDir dir;
        const Converted out = convert(dir, ringFixture(c.N), c.procOption);
        ASSERT_TRUE(out.result) << out.messages;
        const auto lines = headerLines(out.outPath);
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[2], c.row);
        EXPECT_EQ(lines[1], c.itds ? "% flags: ITD_extracted" : "% flags:");
        // 7 header lines; with ITDs, one title line plus one line per HRTF, 80 in all.
        EXPECT_EQ(lines.size(), c.itds ? 7u + 1u + 72u : 7u);
        for (std::size_t i = 8; i < lines.size(); ++i)
            EXPECT_TRUE(std::isfinite(std::stod(lines[i]))) << lines[i];
        // Reads num_b_coeff. The backward search for a space starts before the final " 0": in
        // "48000 1 72 2 256 0" it finds the space before 256, and stoi gives 256.
        const int length = std::stoi(lines[2].substr(lines[2].rfind(' ', lines[2].size() - 3) + 1));
        // 4-byte floats × 72 targets × 2 ears × length, with nothing else, so the set file holds
        // only the samples.
        EXPECT_EQ(readFile(out.outPath).size(), 4u * 72u * 2u * static_cast<std::size_t>(length));
    }
}

TEST(ConvertSofaFile, UnknownOptionAndThresholdSignChangeNothing)
{
    fixture::TempDir dir;
    const fixture::SofaFixture f = ringFixture(64);
    const Converted none = convert(dir, f, kNone, kThreshold, "none");
    const Converted three = convert(dir, f, 3, kThreshold, "three");
    EXPECT_TRUE(readFile(none.outPath) == readFile(three.outPath));
    EXPECT_EQ(readFile(none.outPath + ".txt"), readFile(three.outPath + ".txt"));

    // Give every response a leading delay so that cropping changes something.
    fixture::SofaFixture delayed = f;
    for (std::size_t i = 0; i < delayed.ir.size(); ++i)
        delayed.ir[i] = i % 64 < 10 ? 0.0 : f.ir[i - 10];
    const Converted plus = convert(dir, delayed, kCrop, kThreshold, "plus");
    // The threshold's sign must not matter: the negated value crops identically.
    const Converted minus = convert(dir, delayed, kCrop, -kThreshold, "minus");
    EXPECT_TRUE(readFile(plus.outPath) == readFile(minus.outPath));
    EXPECT_EQ(readFile(plus.outPath + ".txt"), readFile(minus.outPath + ".txt"));
    const Converted uncropped = convert(dir, delayed, kNone, kThreshold, "uncropped");
    // This guards the comparison above: cropping must change the delayed set, or equal outputs
    // would prove nothing.
    EXPECT_FALSE(readFile(plus.outPath) == readFile(uncropped.outPath));
}

TEST(ConvertSofaFile, FractionalSamplingRateIsTruncated)
{
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(16);
    f.samplingRate = 48000.7;
    const Converted c = convert(dir, f, kMinPhase);
    ASSERT_TRUE(c.result);
    // The message keeps the rate as read, while the header's first field is the truncated 48000.
    EXPECT_NE(c.messages.find("sampling rate: 48000.7\n"), std::string::npos);
    EXPECT_EQ(headerLines(c.outPath)[2], "48000 1 72 2 16 0");
}

TEST(ConvertSofaFile, CropCarriesTheOnsetDifferenceAsItd)
{
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(32);
    std::fill(f.ir.begin(), f.ir.end(), 0.0);
    for (int m = 0; m < 4; ++m)
    {
        // The left onset is at sample 8 and the right at 5, so every ITD is 8 - 5 = 3 (left minus
        // right).
        f.ir[static_cast<std::size_t>((m * 2 + 0) * 32 + 8)] = 1.0; // left ear 3 samples later
        f.ir[static_cast<std::size_t>((m * 2 + 1) * 32 + 5)] = -0.5;
    }
    const Converted c = convert(dir, f, kCrop);
    ASSERT_TRUE(c.result);
    const auto lines = headerLines(c.outPath);
    ASSERT_EQ(lines.size(), 80u);
    EXPECT_EQ(lines[7], "%  ITDs(1...n_hrtf)");
    for (std::size_t i = 8; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "3.000000");
    const std::vector<float> data = readData(c.outPath);
    // One sample before the onset stays: the impulse lands at sample 1 in both ears.
    EXPECT_EQ(data[1], 1.0f);
    EXPECT_EQ(data[32 + 1], -0.5f);
}

TEST(ConvertSofaFile, SingleSourcePositionServesEveryMeasurement)
{
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(8);
    f.singleSourcePosition();
    f.sourcePositions = { { 90, 0, 1 } };
    const Converted c = convert(dir, f, kNone);
    ASSERT_TRUE(c.result) << c.messages;
    // The mapping report names SOFA azimuth 90, the one row given, even for the opposite target at
    // 270.
    EXPECT_NE(c.messages.find("TN (el 0 az 270) <=> SOFA (el 0 az 90)\n"), std::string::npos) << c.messages;
    // Every target takes measurement 0 (all equally near): its left response.
    const std::vector<float> data = readData(c.outPath);
    EXPECT_EQ(data[0], static_cast<float>(f.ir[0]));
    // data[71 × 16] is the first sample of the last target's left ear.
    EXPECT_EQ(data[71 * 16], static_cast<float>(f.ir[0]));
}

TEST(ConvertSofaFile, FailuresEndTheFileWithOneReason)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::function<void(fixture::SofaFixture&)> edit;
        const char* lastMessage;
    };
    // Each edit breaks one thing in an otherwise valid ring of 8 samples, where measurement m
    // holds ir values 16m to 16m + 15. Delays in shape M,R hold two per measurement, so index 5 is
    // measurement 2; a two-value list is one row for all and names measurement 0. A delay above
    // 4800 (0.1 s at 48000 Hz) is refused, as are responses under 4 samples. When a NaN and a fill
    // value both occur, the lower measurement decides the message.
    const Case cases[] = {
        { "one receiver", [](fixture::SofaFixture& f) { f.R = 1; f.ir.clear(); }, "number of samples per measurement: 8\nexpected two receivers\n" },
        { "three receivers", [](fixture::SofaFixture& f) { f.R = 3; f.ir.clear(); }, "number of samples per measurement: 8\nexpected two receivers\n" },
        { "NaN rate", [nan](fixture::SofaFixture& f) { f.samplingRate = nan; }, "invalid sampling rate: nan\n" },
        { "zero rate", [](fixture::SofaFixture& f) { f.samplingRate = 0; }, "invalid sampling rate: 0\n" },
        { "negative rate", [](fixture::SofaFixture& f) { f.samplingRate = -44100; }, "invalid sampling rate: -44100\n" },
        { "huge rate", [](fixture::SofaFixture& f) { f.samplingRate = 1e12; }, "invalid sampling rate: 1e+12\n" },
        { "NaN sample", [nan](fixture::SofaFixture& f) { f.ir[5] = nan; }, "invalid values in Data.IR\n" },
        { "infinite sample", [inf](fixture::SofaFixture& f) { f.ir[17] = -inf; }, "invalid values in Data.IR\n" },
        { "sample beyond float", [](fixture::SofaFixture& f) { f.ir[3] = 1e300; }, "invalid values in Data.IR\n" },
        { "fill value", [](fixture::SofaFixture& f) { f.ir[2 * 16 + 11] = kNetcdfFill; },
          "invalid values in Data.IR: fill value at measurement 2\n" },
        { "own fill value", [](fixture::SofaFixture& f) { f.setNumber("Data.IR:_FillValue", -1234); f.ir[1 * 16 + 3] = -1234; },
          "invalid values in Data.IR: fill value at measurement 1\n" },
        { "NaN before a fill value", [nan](fixture::SofaFixture& f) { f.ir[1 * 16 + 15] = nan; f.ir[3 * 16] = kNetcdfFill; },
          "invalid values in Data.IR\n" },
        { "fill value before NaN", [nan](fixture::SofaFixture& f) { f.ir[1 * 16 + 15] = kNetcdfFill; f.ir[3 * 16] = nan; },
          "invalid values in Data.IR: fill value at measurement 1\n" },
        { "NaN azimuth", [nan](fixture::SofaFixture& f) { f.sourcePositions[2][0] = nan; }, "invalid values in SourcePosition\n" },
        { "NaN elevation", [nan](fixture::SofaFixture& f) { f.sourcePositions[2][1] = nan; },
          "invalid values in SourcePosition: elevation nan at measurement 2\n" },
        { "elevation past the pole", [](fixture::SofaFixture& f) { f.sourcePositions[1][1] = 90.5; },
          "invalid values in SourcePosition: elevation 90.5 at measurement 1\n" },
        { "huge elevation", [](fixture::SofaFixture& f) { f.sourcePositions[3][1] = -1e30; },
          "invalid values in SourcePosition: elevation -1e+30 at measurement 3\n" },
        { "NaN delay", [nan](fixture::SofaFixture& f) { f.delays = { 0, 0, 3, 0, 0, nan, 0, 0 }; f.setShape("Data.Delay", { "M", "R" }); },
          "number of samples per measurement: 8\ninvalid values in Data.Delay: nan at measurement 2\n" },
        { "infinite delay", [inf](fixture::SofaFixture& f) { f.delays = { 0, -inf }; },
          "invalid values in Data.Delay: -inf at measurement 0\n" },
        { "netCDF fill value as delay", [](fixture::SofaFixture& f) { f.delays = { 0, 0, 9.969209968386869e36 }; f.setShape("Data.Delay", { "M", "R" }); },
          "invalid values in Data.Delay: 9.96921e+36 at measurement 1\n" },
        { "delay beyond a tenth of a second", [](fixture::SofaFixture& f) { f.delays = { 12, 4800.5 }; },
          "invalid values in Data.Delay: 4800.5 at measurement 0\n" },
        { "one delay of a second", [](fixture::SofaFixture& f) { f.delays = { 0, 0, 0, 0, 0, 48000 }; f.setShape("Data.Delay", { "M", "R" }); },
          "invalid values in Data.Delay: 48000 at measurement 2\n" },
        { "one sample", [](fixture::SofaFixture& f) { f.N = 1; f.ir.clear(); },
          "responses of 1 samples, fewer than 4: too short for a spectral shape or a delay\n" },
        { "three samples", [](fixture::SofaFixture& f) { f.N = 3; f.ir.clear(); },
          "responses of 3 samples, fewer than 4: too short for a spectral shape or a delay\n" },
        { "rule violation", [](fixture::SofaFixture& f) { f.setText("RoomType", "free-field"); }, "Exception occurred: invalid 'RoomType'\n" },
        { "per-measurement rate", [](fixture::SofaFixture& f) { f.samplingRatePerMeasurement = true; },
          "Exception occurred: 'Data.SamplingRate' is not a scalar\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        fixture::SofaFixture f = ringFixture(8);
        c.edit(f);
        // Standard error is captured and dropped, so anything the refusals write there stays out
        // of the test log.
        testing::internal::CaptureStderr();
        const Converted out = convert(dir, f, kMinPhase);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(out.result);
        const std::string last = c.lastMessage;
        ASSERT_GE(out.messages.size(), last.size()) << out.messages;
        EXPECT_EQ(out.messages.substr(out.messages.size() - last.size()), last) << out.messages;
        EXPECT_FALSE(exists(out.outPath));
        EXPECT_FALSE(exists(out.outPath + ".txt"));
    }
}

// A Cartesian position at the listener points nowhere: refused, strict or
// lenient, rather than mapping every target to it. A spherical one at
// distance 0 still has its direction.
TEST(ConvertSofaFile, SourcePositionsWithoutDirectionAreRefused)
{
    using Rows = std::vector<std::array<double, 3>>;
    struct Case
    {
        const char* name;
        const char* type;
        Rows rows;
        const char* reason;  // empty: converted
    };
    // -0.0 counts as the origin, and so does a length of 1e-17. 1e-6 is far enough to give a
    // direction. Spherical rows at distance 0 keep their azimuth and convert.
    const Case cases[] = {
        { "all at the origin", "cartesian", Rows(4, { 0, 0, 0 }),
          "invalid values in SourcePosition: no direction at measurement 0\n" },
        { "one at the origin", "cartesian", { { 1, 0, 0 }, { 0, 1, 0 }, { -0.0, 0, 0 }, { 0, -1, 0 } },
          "invalid values in SourcePosition: no direction at measurement 2\n" },
        { "one a rounding residue away", "cartesian", { { 1, 0, 0 }, { 1e-17, 0, 0 }, { -1, 0, 0 }, { 0, -1, 0 } },
          "invalid values in SourcePosition: no direction at measurement 1\n" },
        { "a micrometre away", "cartesian", { { 1, 0, 0 }, { 0, 1e-6, 0 }, { -1, 0, 0 }, { 0, -1, 0 } }, "" },
        { "spherical at distance 0", "spherical", { { 0, 0, 0 }, { 90, 0, 0 }, { 180, 0, 0 }, { 270, 0, 0 } }, "" },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
        for (const bool lenient : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (lenient ? ", lenient" : ""));
            fixture::SofaFixture f = ringFixture(8);
            if (std::string(c.type) == "cartesian")
                f.cartesianSources();
            f.sourcePositions = c.rows;
            ConversionOptions options;
            options.lenient = lenient;
            const Converted out = convert(dir, f, kMinPhase, kThreshold, "set", options);
            // An empty reason means the conversion must complete. Otherwise its last line must be
            // the refusal, in strict and lenient mode alike.
            EXPECT_EQ(out.result, *c.reason == '\0') << out.messages;
            if (*c.reason != '\0')
            {
                EXPECT_EQ(lastLine(out.messages) + "\n", c.reason) << out.messages;
            }
        }
    // One row for all measurements, at the origin.
    fixture::SofaFixture single = ringFixture(8);
    // cartesianSources returns the fixture, so the two edits chain.
    single.cartesianSources().singleSourcePosition();
    single.sourcePositions = { { 0, 0, 0 } };
    const Converted out = convert(dir, single, kNone);
    EXPECT_EQ(lastLine(out.messages), "invalid values in SourcePosition: no direction at measurement 0");
}

// A report describes the set beside it: a set replaced without one loses the
// earlier report in the same commit; with one, the report is replaced.
TEST(ConvertSofaFile, ASetReplacedWithoutAReportLosesTheEarlierOne)
{
    fixture::TempDir dir;
    ConversionOptions withReport;
    withReport.writeReport = true;
    const Converted first = convert(dir, ringFixture(8), kNone, kThreshold, "set", withReport);
    ASSERT_TRUE(first.result) << first.messages;
    const std::string json = reportJsonPath(first.outPath), page = reportPagePath(first.outPath);
    ASSERT_TRUE(exists(json) && exists(page));

    // A different length and treatment make this clearly another set. Its header confirms it was
    // written before the report files are checked.
    const Converted plain = convert(dir, ringFixture(16), kCrop, kThreshold, "set");
    ASSERT_TRUE(plain.result) << plain.messages;
    EXPECT_EQ(headerLines(plain.outPath)[2], "48000 1 72 2 16 0");
    EXPECT_FALSE(exists(json));
    EXPECT_FALSE(exists(page));

    // Writing with a report again recreates both files, and the JSON names the treatment none.
    const Converted again = convert(dir, ringFixture(8), kNone, kThreshold, "set", withReport);
    ASSERT_TRUE(again.result) << again.messages;
    EXPECT_NE(readFile(json).find("\"treatment\": \"none\""), std::string::npos);
    EXPECT_TRUE(exists(page));
}

TEST(ConvertSofaFile, NotANetcdfFileIsAnException)
{
    fixture::TempDir dir;
    const std::string path = dir.file("text.sofa");
    std::ofstream(path) << "this is not netCDF\n";
    fixture::CapturingSink sink;
    // The bool result is false. The netCDF text after the fixed head is checked only for ending in
    // a line end.
    EXPECT_FALSE(convertSofaFile(sink, path, dir.file("text"), kMinPhase, kThreshold));
    const std::string head = "==========\nSOFA filename: " + path + "\nException occurred: ";
    EXPECT_EQ(sink.text.substr(0, head.size()), head);
    EXPECT_EQ(sink.text.back(), '\n');
}

#if !defined(_WIN32)
namespace
{
std::string reportedSha256(const std::string& outPath)
{
    const std::string json = readFile(reportJsonPath(outPath));
    const std::string key = "\"sha256\": \"";
    const std::size_t at = json.find(key);
    // The 64 characters after the key are the hex digest. An absent key gives an empty string,
    // which never equals a digest.
    return at == std::string::npos ? std::string() : json.substr(at + key.size(), 64);
}

std::string sha256OfBytes(const std::string& bytes)
{
    return sha256Hex(bytes.data(), bytes.size());
}

ConversionOutcome convertWithReport(fixture::CapturingSink& sink, const std::string& sofaPath,
                                    const std::string& outPath, const std::function<bool()>& shouldAbandon = {})
{
    // Treatment none with a report, so reportedSha256 has JSON to read. shouldAbandon is passed on
    // unchanged.
    ConversionRequest request = ConversionRequest::fromSettings(kNone, kThreshold);
    request.options.writeReport = true;
    return convertFile(sink, sofaPath, outPath, request, shouldAbandon);
}
} // namespace

// A backslash is an ordinary character in a POSIX name, though netCDF takes
// it for a separator: the set written is the named file's, also where the
// name read with a slash is another valid set (a decoy of six measurements).
TEST(ConvertSofaFile, ABackslashInANameIsAnOrdinaryCharacter)
{
    struct Case
    {
        const char* named;
        const char* decoy;
    };
    // In each case the decoy is the path the named file would become if its backslash were read as
    // a separator.
    for (const Case& k : { Case { "mix/x\\y.sofa", "mix/x/y.sofa" }, Case { "a\\b/set.sofa", "a/b/set.sofa" } })
    {
        SCOPED_TRACE(k.named);
        fixture::TempDir dir;
        const std::string named = dir.file(k.named), decoy = dir.file(k.decoy);
        std::filesystem::create_directories(std::filesystem::path(named).parent_path());
        std::filesystem::create_directories(std::filesystem::path(decoy).parent_path());
        fixture::writeSofa(named, ringFixture(8));
        fixture::SofaFixture six;
        six.M = 6;
        fixture::writeSofa(decoy, six);

        // First with the decoy in place, then after removing it. Both times the four-measurement
        // named file must be converted, and its bytes hashed.
        for (bool withDecoy : { true, false })
        {
            if (!withDecoy)
                std::filesystem::remove(decoy);
            fixture::CapturingSink sink;
            const ConversionOutcome outcome = convertWithReport(sink, named, dir.file("out"));
            EXPECT_TRUE(outcome.written) << sink.text;
            EXPECT_NE(sink.text.find("number of measurements: 4\n"), std::string::npos) << sink.text;
            EXPECT_EQ(reportedSha256(dir.file("out")), sha256OfBytes(readFile(named)));
        }
    }
}

// The report's checksum is of the bytes converted, even when another file
// takes the name while the conversion runs.
TEST(ConvertSofaFile, TheReportsChecksumIsOfTheFileConverted)
{
    fixture::TempDir dir;
    const std::string named = dir.file("set.sofa"), other = dir.file("other.sofa");
    fixture::writeSofa(named, ringFixture(8));
    fixture::SofaFixture six;
    six.M = 6;
    fixture::writeSofa(other, six);
    // These are the file's bytes before the conversion starts, taken before the rename replaces
    // it.
    const std::string converted = readFile(named);

    fixture::CapturingSink sink;
    bool replaced = false;
    // The safe-point callback swaps the six-measurement file in at its first call and never
    // abandons. The report must still hash the bytes converted, not what the name holds
    // afterwards.
    const ConversionOutcome outcome = convertWithReport(sink, named, dir.file("out"), [&] {
        if (!replaced)
            std::filesystem::rename(other, named);
        replaced = true;
        return false;
    });
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(outcome.written) << sink.text;
    EXPECT_NE(sink.text.find("number of measurements: 4\n"), std::string::npos) << sink.text;
    EXPECT_NE(readFile(named), converted);
    EXPECT_EQ(reportedSha256(dir.file("out")), sha256OfBytes(converted));
}
#endif

TEST(ConvertSofaFile, FailedWriteIsReportedButNotAFailure)
{
    fixture::TempDir dir;
    const std::string sofaPath = dir.file("set.sofa");
    fixture::writeSofa(sofaPath, ringFixture(8));
    fixture::CapturingSink sink;
    // The folder missing doesn't exist, so creating the set fails after the conversion itself has
    // completed.
    const std::string outPath = dir.file("missing/set");
    const ConversionOutcome outcome =
        convertFile(sink, sofaPath, outPath, ConversionRequest::fromSettings(kNone, kThreshold));
    EXPECT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.written);
    const std::string line = "error writing HRTF file: Can't create HRTF data file " + outPath;
    // The status text ends in a blank line because the writer's detail brings its own line end, as
    // in the failure table's cause case.
    const std::string tail = line + "\n\n";
    ASSERT_GE(sink.text.size(), tail.size());
    EXPECT_EQ(sink.text.substr(sink.text.size() - tail.size()), tail);
    // The reason for standard error adds the system's.
    EXPECT_EQ(outcome.reason, line + " (No such file or directory)");
}

TEST(ConvertSofaFile, AbandonedConversionWritesNothing)
{
    fixture::TempDir dir;
    const std::string sofaPath = dir.file("set.sofa");
    fixture::writeSofa(sofaPath, ringFixture(8));
    for (int allowedChecks : { 0, 1, 2, 5, 40 })
    {
        fixture::CapturingSink sink;
        int checks = 0;
        const std::string outPath = dir.file("out" + std::to_string(allowedChecks));
        // The callback answers true from call allowedChecks + 1 on. For example, 0 abandons at the
        // first safe point and 2 at the third. Abandoning at any of them must leave no files and
        // no success message.
        EXPECT_FALSE(convertSofaFile(sink, sofaPath, outPath, kMinPhase, kThreshold, [&] { return checks++ >= allowedChecks; }));
        EXPECT_FALSE(exists(outPath));
        EXPECT_FALSE(exists(outPath + ".txt"));
        EXPECT_EQ(sink.text.find("sucessfully"), std::string::npos);
    }
}

TEST(ConvertSofaFile, LowSamplingRateGivesFiniteItds)
{
    fixture::TempDir dir;
    // Minimum phase at rates down to 1 Hz. Each rate gets its own output name, and every one of
    // the 72 ITD lines must parse as a finite number.
    for (double rate : { 4000.0, 2000.0, 1.0 })
    {
        fixture::SofaFixture f = ringFixture(16);
        f.samplingRate = rate;
        const Converted c = convert(dir, f, kMinPhase, kThreshold, "low" + std::to_string(static_cast<int>(rate)));
        ASSERT_TRUE(c.result) << c.messages;
        const auto lines = headerLines(c.outPath);
        ASSERT_EQ(lines.size(), 80u);
        for (std::size_t i = 8; i < lines.size(); ++i)
            EXPECT_TRUE(std::isfinite(std::stod(lines[i]))) << rate << ": " << lines[i];
    }
}

namespace
{
// Four measurements on the horizontal ring (azimuth 0, 90, 180, 270); each ear
// has its own short response from a known onset. From azimuth 90 (the left)
// the sound reaches the left ear 27 samples before the right one.
constexpr int kOnsetSamples = 256;
// Onset sample per measurement, as [left, right]. The 27 of azimuth 90 is 37 - 10, and azimuth 270
// mirrors it.
constexpr int kOnsets[4][2] = { { 20, 20 }, { 10, 37 }, { 21, 19 }, { 37, 10 } };
constexpr std::size_t kTargetLeft = 18;   // azimuth 90 on the 72-azimuth ring
constexpr std::size_t kTargetRight = 54;  // azimuth 270

// Each ear gets its own five-sample shape starting at its onset, scaled by 1 + 0.1m so that
// measurements differ. Every other sample stays zero.
fixture::SofaFixture onsetFixture()
{
    fixture::SofaFixture f = ringFixture(kOnsetSamples);
    std::fill(f.ir.begin(), f.ir.end(), 0.0);
    const double shapes[2][5] = { { 0.3, 1.0, -0.6, 0.25, -0.1 }, { 0.2, 0.5, 0.4, -0.2, 0.05 } };
    for (int m = 0; m < 4; ++m)
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < 5; ++j)
                f.ir[static_cast<std::size_t>((m * 2 + r) * kOnsetSamples + kOnsets[m][r] + j)] =
                    shapes[r][j] * (1.0 + 0.1 * m);
    return f;
}

// The ITD lines of a set's header, one per HRTF.
std::vector<std::string> itdLines(const std::string& outPath)
{
    const auto lines = headerLines(outPath);
    EXPECT_EQ(lines.size(), 8u + 72u);
    return lines.size() < 8 ? std::vector<std::string>() : std::vector<std::string>(lines.begin() + 8, lines.end());
}

std::vector<double> itdValues(const std::string& outPath)
{
    std::vector<double> values;
    for (const std::string& line : itdLines(outPath))
        values.push_back(std::stod(line));
    return values;
}

// The message right after the mapping report (its "average error" line).
std::string lineAfterMapping(const std::string& messages)
{
    // Finds the line holding "average error " and returns the next line with its line end. It
    // returns an empty string when either line end is missing.
    const std::size_t report = messages.find("average error ");
    const std::size_t start = report == std::string::npos ? std::string::npos : messages.find('\n', report);
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = messages.find('\n', start + 1);
    return end == std::string::npos ? std::string() : messages.substr(start + 1, end - start);
}

// The quality checks' warning lines.
std::string warnings(const std::string& messages)
{
    // Collects every line that starts at "warning: ", each with its line end, in the order
    // printed.
    std::string lines;
    for (std::size_t start = 0; (start = messages.find("warning: ", start)) != std::string::npos;)
    {
        const std::size_t end = messages.find('\n', start);
        lines += messages.substr(start, end - start + 1);
        start = end;
    }
    return lines;
}
} // namespace

TEST(ConvertSofaFile, DelayFreeTwinGivesTheSameSet)
{
    fixture::TempDir dir;
    const fixture::SofaFixture plain = onsetFixture();
    // The twin stores each ear's onset in Data.Delay, reading kOnsets left then right per
    // measurement; per the comments below, its responses no longer hold those onsets.
    const fixture::SofaFixture twin = fixture::delayFreeTwin(plain);
    ASSERT_EQ(twin.delays, (std::vector<double>{ 20, 20, 10, 37, 21, 19, 37, 10 }));

    // Crop: the onsets found plus the delays stored give the same ITDs exactly.
    const Converted plainCrop = convert(dir, plain, 1, 20, "plain-crop");
    const Converted twinCrop = convert(dir, twin, 1, 20, "twin-crop");
    ASSERT_TRUE(plainCrop.result && twinCrop.result) << twinCrop.messages;
    EXPECT_EQ(plainCrop.messages.find("Data.Delay"), std::string::npos);
    // The delay message comes right after the mapping report; the plain set prints none.
    EXPECT_EQ(lineAfterMapping(twinCrop.messages), "Data.Delay applied: 10 to 37 samples, added to the ITDs\n");
    EXPECT_EQ(itdLines(twinCrop.outPath), itdLines(plainCrop.outPath));
    EXPECT_EQ(warnings(twinCrop.messages), warnings(plainCrop.messages));  // the checks see the same ITDs
    // The ITD is left onset minus right: at azimuth 90, 10 - 37 = -27; at 270, 37 - 10 = 27.
    EXPECT_EQ(itdLines(twinCrop.outPath)[kTargetLeft], "-27.000000");
    EXPECT_EQ(itdLines(twinCrop.outPath)[kTargetRight], "27.000000");

    // Minimum phase: the responses have the same magnitudes, so the same
    // minimum-phase versions; the estimate sees the onsets only in the plain
    // set. They agree to the transforms' rounding: within 1e-4 samples for the
    // ITDs (2e-5 seen), 1e-6 for the responses (7.5e-8 seen).
    const Converted plainMin = convert(dir, plain, 2, 20, "plain-min");
    const Converted twinMin = convert(dir, twin, 2, 20, "twin-min");
    ASSERT_TRUE(plainMin.result && twinMin.result) << twinMin.messages;
    EXPECT_EQ(lineAfterMapping(twinMin.messages), "Data.Delay applied: 10 to 37 samples, added to the ITDs\n");
    const std::vector<double> plainItds = itdValues(plainMin.outPath);
    const std::vector<double> twinItds = itdValues(twinMin.outPath);
    ASSERT_EQ(twinItds.size(), plainItds.size());
    for (std::size_t k = 0; k < plainItds.size(); ++k)
        EXPECT_NEAR(twinItds[k], plainItds[k], 1e-4) << "HRTF " << k;
    EXPECT_NEAR(twinItds[kTargetLeft], -27.0, 0.05);
    EXPECT_NEAR(twinItds[kTargetRight], 27.0, 0.05);
    const std::vector<float> plainMinData = readData(plainMin.outPath);
    const std::vector<float> twinMinData = readData(twinMin.outPath);
    ASSERT_EQ(twinMinData.size(), plainMinData.size());
    for (std::size_t i = 0; i < plainMinData.size(); ++i)
        ASSERT_NEAR(twinMinData[i], plainMinData[i], 1e-6) << "value " << i;

    // None: the responses carry the delays, less the smallest (10 samples),
    // and are lengthened by the largest shift (27).
    const Converted plainNone = convert(dir, plain, 0, 20, "plain-none");
    const Converted twinNone = convert(dir, twin, 0, 20, "twin-none");
    ASSERT_TRUE(plainNone.result && twinNone.result) << twinNone.messages;
    EXPECT_EQ(lineAfterMapping(twinNone.messages),
              "Data.Delay applied: 10 to 37 samples, responses shifted by up to 27 samples\n");
    EXPECT_EQ(headerLines(plainNone.outPath)[2], "48000 1 72 0 256 0");
    EXPECT_EQ(headerLines(twinNone.outPath)[2], "48000 1 72 0 283 0");
    const std::vector<float> plainData = readData(plainNone.outPath);
    const std::vector<float> twinData = readData(twinNone.outPath);
    // The twin's responses are shifted by their delay less the smallest, 10. So twin sample t
    // equals plain sample t + 10, or zero where that passes the plain length of 256. The twin's
    // length is 256 + 27 = 283.
    const std::size_t common = 10, plainLength = kOnsetSamples, twinLength = kOnsetSamples + 27;
    ASSERT_EQ(twinData.size(), 72u * 2u * twinLength);
    for (std::size_t response = 0; response < 72u * 2u; ++response)
        for (std::size_t t = 0; t < twinLength; ++t)
        {
            const float expected = t + common < plainLength ? plainData[response * plainLength + t + common] : 0.0f;
            ASSERT_EQ(twinData[response * twinLength + t], expected) << "response " << response << ", sample " << t;
        }
}

TEST(ConvertSofaFile, OneDelayRowFractionalAndNegative)
{
    // One row for every measurement: the left ear 2.5 samples early, the right
    // 4.25 samples late, so every ITD moves by -6.75.
    fixture::TempDir dir;
    const fixture::SofaFixture plain = onsetFixture();
    fixture::SofaFixture shifted = plain;
    // ITD = left - right, so each moves by -2.5 - 4.25 = -6.75.
    shifted.delays = { -2.5, 4.25 };

    for (int procOption : { 1, 2 })
    {
        SCOPED_TRACE(procOption);
        const Converted before = convert(dir, plain, procOption, 20, "before" + std::to_string(procOption));
        const Converted after = convert(dir, shifted, procOption, 20, "after" + std::to_string(procOption));
        ASSERT_TRUE(after.result) << after.messages;
        EXPECT_EQ(lineAfterMapping(after.messages), "Data.Delay applied: -2.5 to 4.25 samples, added to the ITDs\n");
        const std::vector<double> itdsBefore = itdValues(before.outPath);
        const std::vector<double> itdsAfter = itdValues(after.outPath);
        ASSERT_EQ(itdsAfter.size(), itdsBefore.size());
        for (std::size_t k = 0; k < itdsBefore.size(); ++k)
            EXPECT_NEAR(itdsAfter[k], itdsBefore[k] - 6.75, 1e-5) << "HRTF " << k;
        EXPECT_TRUE(readFile(after.outPath) == readFile(before.outPath));  // the responses are untouched
    }

    // None: the right ear starts round(4.25 + 2.5) = 7 samples later.
    const Converted none = convert(dir, shifted, 0, 20, "none");
    ASSERT_TRUE(none.result) << none.messages;
    EXPECT_EQ(lineAfterMapping(none.messages),
              "Data.Delay applied: -2.5 to 4.25 samples, responses shifted by up to 7 samples\n");
    EXPECT_EQ(headerLines(none.outPath)[2], "48000 1 72 0 263 0");
    const std::vector<float> data = readData(none.outPath);
    // The smallest delay, -2.5, becomes no shift. The left ear stays put and the right moves by
    // round(6.75) = 7, giving 256 + 7 = 263 samples.
    const std::size_t length = kOnsetSamples + 7;
    ASSERT_EQ(data.size(), 72u * 2u * length);
    for (std::size_t m = 0; m < 4; ++m)
    {
        const std::size_t target = m * 18;
        for (std::size_t n = 0; n < length; ++n)
        {
            // Plain sample n - shift of measurement m and ear r; zero before the shift or past the
            // 256 samples.
            const auto source = [&](std::size_t r, std::size_t shift) {
                return n >= shift && n - shift < kOnsetSamples
                           ? static_cast<float>(plain.ir[(m * 2 + r) * kOnsetSamples + n - shift])
                           : 0.0f;
            };
            ASSERT_EQ(data[(target * 2 + 0) * length + n], source(0, 0)) << "measurement " << m << ", sample " << n;
            ASSERT_EQ(data[(target * 2 + 1) * length + n], source(1, 7)) << "measurement " << m << ", sample " << n;
        }
    }
}

TEST(ConvertSofaFile, LengthenedResponsesMeetTheSetSizeGuard)
{
    // At 2 GHz a delay of a tenth of a second (the largest) lengthens 72 pairs
    // past the set's limit; with an ITD slot nothing is lengthened.
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(8);
    f.samplingRate = 2e9;
    // 2e8 samples at 2e9 Hz is 0.1 s, the largest delay accepted, so only the size guard can
    // refuse it: 8 + 2e8 = 200000008 samples per response.
    f.delays = { 0, 2e8 };
    const Converted none = convert(dir, f, 0, 20, "none");
    EXPECT_FALSE(none.result);
    const std::string refusal = "1 target elevs: 0 to 0\nHRTF set too large: 72 positions of 200000008 samples\n";
    ASSERT_GE(none.messages.size(), refusal.size()) << none.messages;
    EXPECT_EQ(none.messages.substr(none.messages.size() - refusal.size()), refusal);
    // Crop carries the delay in the ITDs, so the responses stay 8 samples and only the header's
    // rate shows 2e9.
    const Converted crop = convert(dir, f, 1, 20, "crop");
    ASSERT_TRUE(crop.result) << crop.messages;
    EXPECT_EQ(headerLines(crop.outPath)[2], "2000000000 1 72 2 8 0");
}

TEST(ConvertSofaFile, ADelayOfATenthOfASecondIsTheLargestApplied)
{
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(8);
    // 4800 samples at 48000 Hz is exactly 0.1 s, accepted where 4800.5 is refused; 8 + 4800 =
    // 4808.
    f.delays = { 0, 4800 };
    const Converted none = convert(dir, f, 0, 20, "none");
    ASSERT_TRUE(none.result) << none.messages;
    EXPECT_NE(none.messages.find("responses shifted by up to 4800 samples\n"), std::string::npos) << none.messages;
    EXPECT_EQ(headerLines(none.outPath)[2], "48000 1 72 0 4808 0");
}

TEST(ConvertSofaFile, ZeroDelaysChangeNothing)
{
    // Delays of either shape that are all zero (-0 included) give the set and
    // the messages of the default file, for every treatment.
    fixture::TempDir dir;
    fixture::SofaFixture perMeasurement = ringFixture(64);
    // -0.0 must count as zero as well, in the per-measurement shape.
    perMeasurement.delays = { 0.0, -0.0 };
    perMeasurement.setShape("Data.Delay", { "M", "R" });
    for (int procOption : { 0, 1, 2 })
    {
        SCOPED_TRACE(procOption);
        const Converted plain = convert(dir, ringFixture(64), procOption, 20, "plain");
        const Converted zeros = convert(dir, perMeasurement, procOption, 20, "zeros");
        ASSERT_TRUE(zeros.result) << zeros.messages;
        EXPECT_EQ(zeros.messages.find("Data.Delay"), std::string::npos);
        EXPECT_TRUE(readFile(zeros.outPath) == readFile(plain.outPath));
        EXPECT_EQ(readFile(zeros.outPath + ".txt"), readFile(plain.outPath + ".txt"));
    }
}

TEST(ConvertSofaFile, ElevationsWithinARoundingOfThePolesKeepTheirGrid)
{
    const auto positions = [](double low, double high) {
        fixture::SofaFixture f = ringFixture(8);
        // Two measurements at the given elevations above azimuth 0, and two on the horizon.
        f.sourcePositions = { { 0, low, 1 }, { 0, high, 1 }, { 0, 0, 1 }, { 180, 0, 1 } };
        return f;
    };
    fixture::TempDir dir;
    const Converted poles = convert(dir, positions(-90, 90), 2, 20, "poles");
    ASSERT_TRUE(poles.result) << poles.messages;
    const std::string grid = "7 target elevs: -90 to 90\n";
    EXPECT_NE(poles.messages.find(grid), std::string::npos) << poles.messages;
    // Both a rounding's worth and 0.01 degrees past the poles must give the grid, set and text of
    // exact ±90.
    const std::pair<double, double> cases[] = { { -90.0000076, 90.0000076 }, { -90.01, 90.01 } };
    for (const auto& [low, high] : cases)
    {
        SCOPED_TRACE(low);
        const Converted near = convert(dir, positions(low, high), 2, 20, "near");
        ASSERT_TRUE(near.result) << near.messages;
        // Drops the SOFA filename line, which differs between the two output names.
        const auto afterName = [](const std::string& text) { return text.substr(text.find("sampling rate:")); };
        // The grid's lines; the mapping errors differ by the 0.01 degrees.
        const auto gridLines = [](const std::string& text) { return text.substr(0, text.find("largest error")); };
        EXPECT_EQ(gridLines(afterName(near.messages)), gridLines(afterName(poles.messages)));
        EXPECT_TRUE(readFile(near.outPath) == readFile(poles.outPath));
        EXPECT_EQ(readFile(near.outPath + ".txt"), readFile(poles.outPath + ".txt"));
    }
}

namespace
{
// 1000 measurements spread over the sphere, 1200 samples each: 2.4 million
// values, more than one read takes at once.
fixture::SofaFixture largeFixture()
{
    // Azimuth advances by a fixed step modulo 360. Elevation is the arcsine of heights evenly
    // spaced from -1 to 1, converted to degrees, which spreads the points over the sphere. i % N
    // is the sample index, so each response decays.
    constexpr int M = 1000;
    constexpr int N = 1200;
    fixture::SofaFixture f;
    f.M = M;
    f.N = N;
    f.maxValuesWritten = std::size_t(1) << 22;
    for (int m = 0; m < M; ++m)
        f.sourcePositions.push_back({ std::fmod(m * 137.50776405003785, 360.0),
                                      std::asin(-1.0 + 2.0 * m / (M - 1)) * 180.0 / 3.141592653589793, 1.2 });
    f.ir.resize(static_cast<std::size_t>(M) * 2 * N);
    for (std::size_t i = 0; i < f.ir.size(); ++i)
        f.ir[i] = std::sin(0.01 * static_cast<double>(i % 7919)) / (1.0 + static_cast<double>(i % N));
    return f;
}

// Index of measurement m, ear r and sample n in largeFixture's ir.
std::size_t at(int m, int r, int n)
{
    return (static_cast<std::size_t>(m) * 2 + static_cast<std::size_t>(r)) * 1200 + static_cast<std::size_t>(n);
}
} // namespace

TEST(ConvertSofaFile, ReadingByChunksGivesTheSetOfAWholeRead)
{
    // Chunks of 333 measurements (not dividing 1000) grouped into slabs of
    // whole measurements; and chunks larger than a slab, split across the
    // receivers and the samples, each read in two pieces.
    fixture::TempDir dir;
    const fixture::SofaFixture whole = largeFixture();
    // Each list is a chunk's extent in measurements, receivers and samples.
    const std::vector<std::vector<std::size_t>> chunkings = { { 333, 1, 500 }, { 1000, 1, 1100 } };
    for (int procOption : { kNone, kMinPhase })
    {
        // The reference reads an unchunked file. Each chunking must match it in result, messages,
        // set and text.
        const Converted reference = convert(dir, whole, procOption, kThreshold, "whole");
        ASSERT_TRUE(reference.result) << reference.messages;
        for (const auto& chunks : chunkings)
        {
            SCOPED_TRACE(chunks[0]);
            fixture::SofaFixture chunked = whole;
            chunked.setChunks("Data.IR", chunks);
            expectSameConversion(convert(dir, chunked, procOption, kThreshold, "chunked"), reference);
        }
    }
}

TEST(ConvertSofaFile, TheLowestFaultyMeasurementNamesTheFault)
{
    // Every measurement is checked, mapped or not, whatever the storage; the
    // faults lie in different slabs of the chunked file.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::size_t fill, other;
        const char* last;
    };
    // Measurement 700's fill value against a NaN at 800 or at 600: the lower measurement decides
    // the message, in both storages.
    const Case cases[] = {
        { "fill first", at(700, 1, 1150), at(800, 0, 0), "invalid values in Data.IR: fill value at measurement 700\n" },
        { "NaN first", at(700, 1, 1150), at(600, 1, 3), "invalid values in Data.IR\n" },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
        for (bool chunked : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (chunked ? " chunked" : " contiguous"));
            fixture::SofaFixture f = largeFixture();
            f.ir[c.fill] = kNetcdfFill;
            f.ir[c.other] = nan;
            if (chunked)
                f.setChunks("Data.IR", { 1000, 1, 1100 });
            const Converted out = convert(dir, f, kNone);
            EXPECT_FALSE(out.result);
            const std::string last = c.last;
            ASSERT_GE(out.messages.size(), last.size()) << out.messages;
            EXPECT_EQ(out.messages.substr(out.messages.size() - last.size()), last) << out.messages;
        }
}

TEST(ConvertSofaFile, AnUnwrittenDataIrIsRefusedUnderEveryTreatment)
{
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(8);
    // With Data.IR left unwritten, every value reads as the fill value, so measurement 0 is the
    // first at fault. The refusal comes only after the mapping report.
    f.leaveUnwritten("Data.IR");
    for (int procOption : { kNone, kCrop, kMinPhase })
    {
        SCOPED_TRACE(procOption);
        const Converted out = convert(dir, f, procOption);
        EXPECT_FALSE(out.result);
        const std::string tail = "average error 0.387617 (22.2 deg)\ninvalid values in Data.IR: fill value at measurement 0\n";
        ASSERT_GE(out.messages.size(), tail.size()) << out.messages;
        EXPECT_EQ(out.messages.substr(out.messages.size() - tail.size()), tail);
        EXPECT_FALSE(exists(out.outPath));
    }
    // A fill value of zero marks nothing: zeros are ordinary samples.
    fixture::SofaFixture zeroFill = ringFixture(8);
    // With a fill value of zero, the unwritten samples read as zeros, which are accepted.
    zeroFill.setNumber("Data.IR:_FillValue", 0.0);
    zeroFill.leaveUnwritten("Data.IR");
    const Converted silent = convert(dir, zeroFill, kNone, kThreshold, "silent");
    EXPECT_TRUE(silent.result) << silent.messages;
}

namespace
{
// Per stored ear (HRTF by HRTF, left then right), whether it is all zeros.
std::vector<bool> silentEars(const std::vector<float>& data, std::size_t length)
{
    std::vector<bool> silent;
    // Splits data into consecutive runs of length values; a trailing run shorter than length is
    // skipped.
    for (std::size_t start = 0; start + length <= data.size(); start += length)
        silent.push_back(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(start),
                                     data.begin() + static_cast<std::ptrdiff_t>(start + length),
                                     [](float v) { return v == 0.0f; }));
    return silent;
}

std::string lineStarting(const std::string& messages, const std::string& prefix)
{
    // The line starting at the first occurrence of prefix, without its line end; empty when prefix
    // is absent.
    const std::size_t at = messages.find(prefix);
    return at == std::string::npos ? std::string() : messages.substr(at, messages.find('\n', at) - at);
}
} // namespace

// Ears that hold nothing are stored as nothing under every treatment and at
// another rate (their neighbours' energy stays out), and response-silent
// counts them alike.
TEST(ConvertSofaFile, SilentEarsStaySilentUnderEveryTreatmentAndRate)
{
    fixture::TempDir dir;
    fixture::SofaFixture f = ringFixture(64);
    const auto zero = [&f](int m, int r) {
        // Zeroes ear r of measurement m: the 64 samples from (m × 2 + r) × 64.
        std::fill_n(f.ir.begin() + (m * 2 + r) * 64, 64, 0.0);
    };
    // Measurement 1 loses its left ear, and measurement 2 loses both ears.
    zero(1, 0);
    zero(2, 0);
    zero(2, 1);
    const Converted reference = convert(dir, f, kNone, kThreshold, "reference");
    ASSERT_TRUE(reference.result) << reference.messages;
    const std::string warning = lineStarting(reference.messages, "warning: response-silent: ");
    ASSERT_NE(warning.find(": 35 of 72 targets "), std::string::npos) << warning;  // those nearest 90 and 180 degrees
    const std::vector<bool> silent = silentEars(readData(reference.outPath), 64);
    for (const int option : { kNone, kCrop, kMinPhase })
        for (const std::int32_t rate : { 0, 44100 })
        {
            SCOPED_TRACE(std::to_string(option) + " at " + std::to_string(rate));
            ConversionOptions options;
            // Rates 0 and 44100 are both tried. The response length varies with treatment and
            // rate, so data.size() / (72 × 2) recovers it.
            options.outputRate = rate;
            const Converted c = convert(dir, f, option, kThreshold, "set", options);
            ASSERT_TRUE(c.result) << c.messages;
            EXPECT_EQ(lineStarting(c.messages, "warning: response-silent: "), warning);
            const std::vector<float> data = readData(c.outPath);
            EXPECT_EQ(silentEars(data, data.size() / (72 * 2)), silent);
        }
}

TEST(ConvertSofaFile, OneThreadGivesWhatTwoCoresGive)
{
    fixture::TempDir dir;
    const fixture::SofaFixture f = largeFixture();
    ConversionOptions alone;
    // With shareCores false the conversion runs on one thread. Its result on the large fixture
    // must match the shared run exactly.
    alone.shareCores = false;
    for (int procOption : { kNone, kMinPhase })
    {
        SCOPED_TRACE(procOption);
        const Converted shared = convert(dir, f, procOption, kThreshold, "shared");
        ASSERT_TRUE(shared.result) << shared.messages;
        expectSameConversion(convert(dir, f, procOption, kThreshold, "alone", alone), shared);
    }
}

TEST(ConvertSofaFile, EverySlabReadIsASafePoint)
{
    // The safe points before the mapping is reported, on one thread: the
    // intake's, the search's, one before each slab and the one after the read.
    // Chunks of 50 measurements are read in three slabs of 400; chunks larger
    // than a slab (two receivers, two spans of samples) in two pieces each.
    fixture::TempDir dir;
    ConversionRequest alone = ConversionRequest::fromSettings(kNone, kThreshold);
    alone.options.shareCores = false;
    // Raises the number of safe points allowed until a run prints the mapping's largest error or
    // completes. That count is the number of safe points passed before the mapping.
    const auto safePointsBeforeMapping = [&](const std::vector<std::size_t>& chunks) {
        const std::string sofaPath = dir.file("slabs.sofa");
        fixture::SofaFixture f = largeFixture();
        f.setChunks("Data.IR", chunks);
        fixture::writeSofa(sofaPath, f);
        for (int allowed = 0;; ++allowed)
        {
            fixture::CapturingSink sink;
            int checks = 0;
            const bool result =
                convertFile(sink, sofaPath, dir.file("out"), alone, [&] { return checks++ >= allowed; }).completed;
            if (sink.text.find("largest error") != std::string::npos || result)
                return allowed;
        }
    };
    // Chunks of 50 are read in three slabs. The large chunks take 2 receivers × 2 sample spans × 2
    // pieces = 8 reads, so the counts differ by 8 - 3.
    EXPECT_EQ(safePointsBeforeMapping({ 1000, 1, 1100 }), safePointsBeforeMapping({ 50, 1, 1200 }) + 8 - 3);
}
