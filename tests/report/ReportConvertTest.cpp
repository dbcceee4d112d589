// The converter's warnings and report files, on fixtures built to show each
// fault and on the real measured sets.

#include "SwapReceivers.h"

#include "convert/ConvertSofaFile.h"
#include "convert/Mapping.h"
#include "convert/TargetGrid.h"
#include "convert/Treatment.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using fixture::exists;
using fixture::readFile;

// Condensed result of one conversion run: whether it completed, whether the output files were put
// in place, and every line the sink received.
struct Outcome
{
    bool ok = false;
    bool written = false;
    std::string messages;
};

// Runs convertFile with only the treatment and the report switch set; report defaults to false, so
// callers get no report files unless they ask.
Outcome convert(const std::string& sofa, const std::string& out, Treatment treatment, bool report = false)
{
    fixture::CapturingSink sink;
    ConversionRequest request;
    request.treatment = treatment;
    request.options.writeReport = report;
    Outcome run;
    const ConversionOutcome outcome = convertFile(sink, sofa, out, request);
    run.ok = outcome.completed;
    run.written = outcome.written;
    run.messages = sink.text;
    return run;
}

// Takes each stretch from "warning: " up to the next newline, wherever it occurs; a last warning
// with no newline is taken whole, and since end is then npos the next find returns npos and the
// loop stops.
std::vector<std::string> warningLines(const std::string& messages)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = messages.find("warning: ", at)) != std::string::npos;)
    {
        const std::size_t end = messages.find('\n', at);
        lines.push_back(messages.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Warnings sit between the mapping report and the success line, whole lines.
void expectWarningsPlaced(const std::string& messages)
{
    // With no warning there is nothing to place, so the check passes trivially.
    const std::size_t first = messages.find("warning: ");
    if (first == std::string::npos)
        return;
    // The character before the first warning must be a newline, so the warning starts a line of
    // its own.
    EXPECT_EQ(messages[first - 1], '\n');
    // A missing "average error " line yields npos, which is larger than any position, so this
    // fails as well.
    EXPECT_LT(messages.find("average error "), first);
    EXPECT_GT(messages.find("sucessfully wrote TN file: "), messages.rfind("warning: "));
}

// The measured sets live in a directory fixed at build time.
std::string sharedSet(const std::string& name)
{
    return std::string(QUILLON_SHARED_SOFA_DIR) + "/" + name + ".sofa";
}

// Each shared set under each treatment must give exactly its listed warning codes; a copy with its
// two receivers exchanged must lead with receivers-swapped.
TEST(ReportConvert, SharedSetsCleanAndTheirSwappedCopiesCaught)
{
    struct Case
    {
        const char* set;
        Treatment treatment;
        std::vector<std::string> codes;  // warnings of the set as measured
    };
    const Case cases[] = {
        { "MIT_KEMAR_normal_pinna", Treatment::none, {} },
        { "MIT_KEMAR_normal_pinna", Treatment::crop, {} },
        { "MIT_KEMAR_normal_pinna", Treatment::minimumPhase, {} },
        { "LISTEN_1002_IRC_1002_C_HRIR", Treatment::none, {} },
        // Its far ear carries noise 15 dB below its peak ahead of the arrival,
        // where cropping at 20 dB finds the onset: ITDs that jump by a millisecond.
        { "LISTEN_1002_IRC_1002_C_HRIR", Treatment::crop, { "itd-implausible" } },
        { "LISTEN_1002_IRC_1002_C_HRIR", Treatment::minimumPhase, {} },
    };
    // One directory for all cases: the swapped copy of a set is written once and reused by that
    // set's other treatments.
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        const std::string label = std::string(c.set) + " " + treatmentName(c.treatment);
        const std::string swapped = dir.file(std::string(c.set) + ".swapped.sofa");
        if (!exists(swapped))
            fixture::writeWithReceiversSwapped(sharedSet(c.set), swapped);

        const Outcome measured = convert(sharedSet(c.set), dir.file("measured"), c.treatment);
        ASSERT_TRUE(measured.ok && measured.written) << label << "\n" << measured.messages;
        std::vector<std::string> codes;
        for (const std::string& line : warningLines(measured.messages))
            codes.push_back(line.substr(9, line.find(':', 9) - 9));
        EXPECT_EQ(codes, c.codes) << label << "\n" << measured.messages;
        expectWarningsPlaced(measured.messages);

        const Outcome exchanged = convert(swapped, dir.file("swapped"), c.treatment);
        ASSERT_TRUE(exchanged.ok && exchanged.written) << label << "\n" << exchanged.messages;
        const std::vector<std::string> lines = warningLines(exchanged.messages);
        ASSERT_FALSE(lines.empty()) << label;
        // rfind with position 0 returns 0 only when the line starts with the prefix.
        EXPECT_EQ(lines[0].rfind("warning: receivers-swapped: the far ear hears first: ", 0), 0u) << lines[0];
        // Under Treatment::none the lags are onset differences, so the wording names those; the
        // other treatments report an ITD sign.
        EXPECT_NE(lines[0].find(c.treatment == Treatment::none ? "onset difference" : "ITD sign"), std::string::npos)
            << lines[0];
        expectWarningsPlaced(exchanged.messages);
    }
}

// With the report off, the output must match the older convertSofaFile entry point; with it on,
// exactly one status line is added.
TEST(ReportConvert, ReportOffChangesNothingAndOnAddsOneLine)
{
    fixture::TempDir dir;
    const std::string sofa = sharedSet("MIT_KEMAR_normal_pinna");
    for (Treatment treatment : kAllTreatments)
    {
        fixture::CapturingSink plainSink;
        bool plainWritten = false;
        ASSERT_TRUE(convertSofaFile(plainSink, sofa, dir.file("plain"), toProcOption(treatment),
                                    kDefaultCropThresholdDb, {}, &plainWritten));
        const Outcome off = convert(sofa, dir.file("off"), treatment, false);
        const Outcome on = convert(sofa, dir.file("on"), treatment, true);
        ASSERT_TRUE(off.ok && on.ok && on.written);

        // Each search restarts at 0, so this ends only because no replacement path contains the
        // path it replaces.
        const auto renamed = [](std::string text, const std::string& from, const std::string& to) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
            return text;
        };
        EXPECT_EQ(renamed(off.messages, dir.file("off"), dir.file("plain")), plainSink.text);
        // Renaming "on" to "off" leaves only the final line naming the HTML page as the
        // difference.
        EXPECT_EQ(renamed(on.messages, dir.file("on"), dir.file("off")),
                  off.messages + "wrote report: " + dir.file("off") + ".report.html\n");
        // The empty suffix is the data file, ".txt" its header; both must be byte-identical across
        // the three runs.
        for (const char* suffix : { "", ".txt" })
        {
            EXPECT_EQ(readFile(dir.file("off") + suffix), readFile(dir.file("plain") + suffix));
            EXPECT_EQ(readFile(dir.file("on") + suffix), readFile(dir.file("plain") + suffix));
        }
        EXPECT_FALSE(exists(dir.file("off.report.json")) || exists(dir.file("off.report.html")));
        EXPECT_TRUE(exists(dir.file("on.report.json")) && exists(dir.file("on.report.html")));
        // No directory entry whose name holds ".quillon-" may remain after any run.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".quillon-"), std::string::npos) << entry.path();
    }
}

// A report that cannot be written must leave the earlier data and header files as they were, and
// must be reported as not written.
TEST(ReportConvert, ReportThatCannotBeWrittenFailsTheFileAndReplacesNothing)
{
    fixture::TempDir dir;
    // 250 bytes plus ".txt" is 254 and still fits a typical 255-byte name limit, but plus
    // ".report.json" it is 262, so only the report's creation fails with ENAMETOOLONG.
    const std::string longName(250, 'n');
    const struct
    {
        const char* name;
        std::string base;
        std::string message;  // the last status line
        const char* cause;
    } cases[] = {
        // A directory where the page should go: it cannot be replaced.
        { "page is a directory", dir.file("set"),
          "error writing report: can't replace " + dir.file("set.report.html") + " (Is a directory)\n",
          "Is a directory" },
        { "name too long for the report", dir.file(longName),
          "error writing report: can't create " + dir.file(longName) + ".report.json (File name too long)\n",
          "File name too long" },
    };
    // Made once, before the loop; it occupies the page name of the first case's base.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("set.report.html")));
    for (const auto& c : cases)
    {
        // Marks both outputs with "old" so the test can tell that neither was replaced.
        for (const char* suffix : { "", ".txt" })
            std::ofstream(c.base + suffix) << "old";
        fixture::CapturingSink sink;
        ConversionRequest request;
        request.options.writeReport = true;
        const ConversionOutcome outcome = convertFile(sink, sharedSet("MIT_KEMAR_normal_pinna"), c.base, request);
        // The conversion itself ran; only placing its files failed.
        EXPECT_TRUE(outcome.completed) << c.name;
        EXPECT_FALSE(outcome.written) << c.name;
        const std::string cause = std::string(" (") + c.cause + ")";
        // The failure reason ends with the system's error text in parentheses.
        EXPECT_EQ(outcome.reason.substr(outcome.reason.size() - cause.size()), cause) << c.name;
        // The long name's line is cut by the sink: its beginning is enough.
        EXPECT_NE(sink.text.find(c.message.substr(0, 120)), std::string::npos) << c.name << "\n" << sink.text;
        EXPECT_EQ(sink.text.find("sucessfully wrote TN file: "), std::string::npos) << c.name;
        EXPECT_EQ(sink.text.find("wrote report: "), std::string::npos) << c.name;
        for (const char* suffix : { "", ".txt" })
            EXPECT_EQ(readFile(c.base + suffix), "old") << c.name << suffix;
        // No JSON may be left behind, even in the directory case, where the JSON's own name was
        // free.
        EXPECT_FALSE(exists(c.base + ".report.json")) << c.name;
    }
}

// 24 measurements on the horizontal ring, 15 degrees apart (its 72 targets
// 5 degrees apart); an impulse in each ear, the near one at sample 10, the
// far one up to 28 samples (583 us) later as a head delays it, unless changed.
fixture::SofaFixture ringOfImpulses()
{
    fixture::SofaFixture f;
    f.M = 24;
    f.N = 128;
    f.sourcePositions.clear();
    for (int m = 0; m < f.M; ++m)
        f.sourcePositions.push_back({ m * 15.0, 0.0, 1.2 });
    f.ir.assign(static_cast<std::size_t>(f.M * 2 * f.N), 0.0);
    for (int m = 0; m < f.M; ++m)
    {
        // Example: m = 6 (azimuth 90) gives round(28 * 1) = 28, so the left ear stays at 10 and
        // the right lands at 38; m = 18 gives -28 and the reverse.
        const auto lag = static_cast<int>(std::lround(28.0 * std::sin(m * 15.0 * 3.141592653589793 / 180.0)));
        // Samples are laid out by measurement, then ear (0 left, 1 right), then sample; only the
        // later ear is shifted.
        f.ir[static_cast<std::size_t>((m * 2 + 0) * f.N + 10 + std::max(0, -lag))] = 0.5;
        f.ir[static_cast<std::size_t>((m * 2 + 1) * f.N + 10 + std::max(0, lag))] = 0.5;
    }
    return f;
}

// Replaces the whole response with one sample at position at; a value of 0 makes that ear silent.
void setImpulse(fixture::SofaFixture& f, int m, int r, int at, double value)
{
    for (int n = 0; n < f.N; ++n)
        f.ir[static_cast<std::size_t>((m * 2 + r) * f.N + n)] = n == at ? value : 0.0;
}

// Each fixture is built so that exactly one kind of warning must lead the output, and the test
// checks that leading line's text.
TEST(ReportConvert, EachWarningFiresOnAFixtureThatShowsIt)
{
    struct Case
    {
        const char* name;
        Treatment treatment;
        fixture::SofaFixture sofa;
        std::string expected;  // the warning line starts with it
    };
    std::vector<Case> cases;
    {
        // Poles and one ring at 60 degrees: the rings at -30 and 0 are 60 degrees from any measurement.
        fixture::SofaFixture f;
        // Two poles plus 36 azimuths on the 60-degree ring.
        f.M = 38;
        f.N = 16;
        f.sourcePositions = { { 0.0, -90.0, 1.2 }, { 0.0, 90.0, 1.2 } };
        for (int a = 0; a < 36; ++a)
            f.sourcePositions.push_back({ a * 10.0, 60.0, 1.2 });
        cases.push_back({ "lower half unmeasured", Treatment::minimumPhase, f,
                          "warning: coverage-gap: 30 of 46 targets lie farther than 30 degrees from any measurement: "
                          "el -30: 10 of 10 up to 60.0 deg, el 0: 12 of 12 up to 60.0 deg, el 30: 8 of 10 up to 30.1 "
                          "deg\n" });
    }
    {
        // The right ear of the source at azimuth 90 (the left) arrives 60 samples late: 1250 us.
        fixture::SofaFixture f = ringOfImpulses();
        // Left at 10, right at 70: left minus right is -60 samples, -1250 us. Targets are 5
        // degrees apart, so azimuths 85, 90 and 95 take this measurement as nearest: 3 targets,
        // the first at 85.
        setImpulse(f, 6, 1, 70, 0.5);
        cases.push_back({ "one far-off onset", Treatment::crop, f,
                          "warning: itd-implausible: 3 targets have an ITD beyond 1000 us, no head gives that; the "
                          "largest is -1250 us at el 0 az 85" });
    }
    {
        fixture::SofaFixture f = ringOfImpulses();
        // Measurement 3 is azimuth 45; targets 40, 45 and 50 are nearest to it, so 3 of 72 are
        // silent, the first being target 40 / 5 = 8.
        setImpulse(f, 3, 1, 0, 0.0);
        cases.push_back({ "a silent right ear", Treatment::none, f,
                          "warning: response-silent: 3 of 72 targets have an ear whose response is all zeros; the "
                          "first is target 8 (right ear, measurement 3)\n" });
    }
    {
        fixture::SofaFixture f = ringOfImpulses();
        // 20 log10(30) is 29.5 dB; targets 175, 180 and 185 take measurement 12, the first being
        // target 175 / 5 = 35.
        setImpulse(f, 12, 0, 10, 30.0);  // azimuth 180: both ears at 10
        cases.push_back({ "a level in pascal", Treatment::crop, f,
                          "warning: level-high: the largest sample is 30 (29.5 dB above full scale, limit 4) at "
                          "target 35 (measurement 12)" });
    }
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        // Every case overwrites the same fixture file and output base.
        const std::string sofa = dir.file("fixture.sofa");
        fixture::writeSofa(sofa, c.sofa);
        const Outcome run = convert(sofa, dir.file("set"), c.treatment);
        EXPECT_TRUE(run.ok && run.written) << c.name << "\n" << run.messages;
        const std::vector<std::string> lines = warningLines(run.messages);
        ASSERT_FALSE(lines.empty()) << c.name << "\n" << run.messages;
        // The appended newline lets an expectation that ends in "\n" demand the whole line, while
        // others match only a prefix.
        EXPECT_EQ((lines[0] + "\n").rfind(c.expected, 0), 0u) << c.name << "\n" << lines[0];
        expectWarningsPlaced(run.messages);
        for (const std::string& line : lines)
        {
            // The prefix through the colon after the code, e.g. "warning: coverage-gap:", so every
            // warning line must carry the leading code.
            EXPECT_EQ(line.rfind(c.expected.substr(0, c.expected.find(':', 9) + 1), 0), 0u) << line;
            // Each line with its newline must fit in 255 bytes.
            EXPECT_LE(line.size() + 1, 255u);
        }
    }
}

// The options' values in every report; the interpolation's figures only in
// that of an interpolated set, whose gaps agree with its warning.
TEST(ReportConvert, MappingAndSpacingShownAndInterpolationOnlyWhenAsked)
{
    // The upper half every 15 degrees and the lower pole: the triangles down to the pole are gaps.
    fixture::SofaFixture cap;
    // Six rings at 0 to 75 degrees elevation with 24 azimuths each, plus both poles: 146
    // directions.
    cap.M = 6 * 24 + 2;
    cap.N = 16;
    cap.sourcePositions = { { 0.0, -90.0, 1.2 }, { 0.0, 90.0, 1.2 } };
    for (int e = 0; e < 6; ++e)
        for (int a = 0; a < 24; ++a)
            cap.sourcePositions.push_back({ a * 15.0, e * 15.0, 1.2 });
    struct Case
    {
        const char* name;
        fixture::SofaFixture sofa;
        Mapping mapping;
        std::int32_t spacing;
        std::vector<std::string> json, page;  // each found in the file
        std::vector<std::string> absent;      // in neither
        // When set, the interpolation-gap warning's count must appear as targetsInGaps in the
        // JSON.
        bool gapsWarned = false;              // some targets in gaps, as many as the warning counts
    };
    const Case cases[] = {
        { "nearest", ringOfImpulses(), Mapping::nearest, kAutoSpacing,
          { "\n  \"mapping\": \"nearest\",\n  \"spacing\": \"auto\",\n" },
          { "<th>Mapping</th><td>nearest</td>", "<th>Grid</th><td>5 degrees spacing (asked: auto), 1 rings" },
          { "interpolation", "leaveOneOut", "id=\"error\"", "class=\"gap\"" } },
        // One ring spans no triangle: every target holds its nearest, nothing is measured.
        { "interpolated ring", ringOfImpulses(), Mapping::interpolate, 10,
          { "\n  \"mapping\": \"interpolate\",\n  \"spacing\": 10,\n", "\"triangulated\": false,",
            "\"targetsInGaps\": 36,", "\n  \"leaveOneOut\": null,\n" },
          { "(asked: 10)", "span no triangle; all 36 targets hold their nearest measurement",
            "Not measured: the measured directions span no triangle." },
          { "<caption>" } },
        { "interpolated cap", cap, Mapping::interpolate, kAutoSpacing,
          { "\"triangulated\": true,", "\"directions\": 146,\n    \"measured\": 146,", "\"perDirection\": [" },
          { "<tr><th>nearest measurement</th><td>", "<tr><th>interpolated</th><td>",
            "<caption>over 146 of 146 measured directions</caption>", "<g class=\"left-out\">",
            "<rect class=\"gap\" x=" },
          {}, true },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        fixture::writeSofa(dir.file("fixture.sofa"), c.sofa);
        fixture::CapturingSink sink;
        ConversionRequest request;
        request.options.writeReport = true;
        request.options.mapping = c.mapping;
        request.options.spacing = c.spacing;
        // The report is requested, so written must hold before the files are read.
        ASSERT_TRUE(convertFile(sink, dir.file("fixture.sofa"), dir.file("set"), request).written) << c.name;
        const std::string json = readFile(dir.file("set.report.json"));
        const std::string page = readFile(dir.file("set.report.html"));
        for (const std::string& text : c.json)
            EXPECT_NE(json.find(text), std::string::npos) << c.name << ": " << text << "\n" << json;
        for (const std::string& text : c.page)
            EXPECT_NE(page.find(text), std::string::npos) << c.name << ": " << text;
        for (const std::string& text : c.absent)
        {
            EXPECT_EQ(json.find(text), std::string::npos) << c.name << ": " << text;
            EXPECT_EQ(page.find(text), std::string::npos) << c.name << ": " << text;
        }
        if (!c.gapsWarned)
            continue;
        const std::string warning = "warning: interpolation-gap: ";
        const std::size_t at = sink.text.find(warning);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << sink.text;
        // The count is the text between the prefix and the next space, e.g. "12 targets ..." gives
        // "12".
        const std::string held = sink.text.substr(at + warning.size(), sink.text.find(' ', at + warning.size()) - at - warning.size());
        EXPECT_NE(held, "0");
        // The trailing comma stops a prefix match, so a JSON count of 120 does not pass for 12.
        EXPECT_NE(json.find("\"targetsInGaps\": " + held + ","), std::string::npos) << c.name << "\n" << sink.text;
    }
}
} // namespace
