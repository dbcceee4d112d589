// The set's level on request: the peak or the frontal pair's RMS, the peak
// bound, a silent set, and the checks judging the set as written.

#include "convert/ConvertSofaFile.h"
#include "convert/Level.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "messages/FormatString.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// Four directions on the horizontal ring (0, 90, 180, 270 degrees): direction
// m's ears hold scale[m] times a short decaying response of their own.
fixture::SofaFixture ringScaled(const double (&scale)[4])
{
    // Samples are pushed direction by direction, then left ear before right, then in time order,
    // giving 4 × 2 × 16 = 128 values. Since |cos| ≤ 1 and 1 + n ≥ 1, no sample exceeds scale[m] in
    // size. The left ear's first sample, cos(0)/1 = 1 times scale[m], is each direction's largest.
    fixture::SofaFixture f;
    f.M = 4;
    f.N = 16;
    f.sourcePositions = { { 0, 0, 1.5 }, { 90, 0, 1.5 }, { 180, 0, 1.5 }, { 270, 0, 1.5 } };
    for (int m = 0; m < 4; ++m)
        for (int r = 0; r < 2; ++r)
            for (int n = 0; n < f.N; ++n)
                f.ir.push_back(scale[m] * std::cos(0.7 * n + r) / (1.0 + n));
    return f;
}

// What one conversion leaves behind: the text the sink captured, and the samples read back from
// the written set.
struct Converted
{
    std::string messages;
    std::vector<float> data;
};

// Each call writes to the same "set.sofa" and "set" paths in the directory, so each conversion
// replaces the files of the one before. A failed conversion is recorded but does not stop the
// test, and the data is still read back.
Converted convertWith(const fixture::TempDir& dir, const fixture::SofaFixture& f, Normalization normalization,
                      bool report = false, std::int32_t outputRate = 0, Treatment treatment = Treatment::none)
{
    fixture::writeSofa(dir.file("set.sofa"), f);
    ConversionRequest request;
    request.treatment = treatment;
    request.options.normalization = normalization;
    request.options.writeReport = report;
    request.options.outputRate = outputRate;
    fixture::CapturingSink sink;
    EXPECT_TRUE(convertFile(sink, dir.file("set.sofa"), dir.file("set"), request).converted()) << sink.text;
    return { sink.text, fixture::readData(dir.file("set")) };
}

// Largest absolute sample. Empty data gives 0.
float peakOf(const std::vector<float>& data)
{
    float peak = 0.0f;
    for (float v : data)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// Amplitude to decibels: 0.5 gives about -6.02, 1 gives 0, and 0 gives minus infinity.
double dbfs(double value)
{
    return 20.0 * std::log10(value);
}
} // namespace

TEST(Level, EachNormalizationGivesItsLevelAndSaysItsGain)
{
    struct Case
    {
        const char* name;
        double scale[4];
        Normalization normalization;
        bool peakLimited;
    };
    const Case cases[] = {
        // 100 times full scale: the checks see a level-high set unless normalised.
        { "peak", { 100, 80, 60, 80 }, Normalization::peak, false },
        { "frontal", { 0.5, 0.7, 0.3, 0.7 }, Normalization::frontal, false },
        // A quiet front and a loud side: -12 dBFS in front would clip at the side.
        { "frontal, the peak held", { 0.01, 1.0, 0.01, 0.5 }, Normalization::frontal, true },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fixture::SofaFixture f = ringScaled(c.scale);
        const Converted plain = convertWith(dir, f, Normalization::none);
        const Converted scaled = convertWith(dir, f, c.normalization);
        ASSERT_EQ(scaled.data.size(), plain.data.size());

        // One gain for every sample, said in one line before the checks.
        const double gain = static_cast<double>(scaled.data[1]) / plain.data[1];
        // Each scaled sample must equal the plain one times that single gain, within a relative
        // tolerance of one part in a million. This holds across every direction, not only the
        // front.
        for (std::size_t i = 0; i < plain.data.size(); ++i)
            EXPECT_NEAR(scaled.data[i], plain.data[i] * gain, 1e-6 * std::fabs(plain.data[i] * gain));
        const double peak = dbfs(peakOf(scaled.data));
        // The written data is read as 72 directions of two equal-length ears, so length is one
        // ear's sample count. The frontal pair is the first two runs: the left ear at offset 0 and
        // the right at offset length.
        const std::size_t length = plain.data.size() / 72 / 2;
        const double frontal = dbfs(pairRms(scaled.data.data(), scaled.data.data() + length, length));
        std::string line;
        // Peak mode must land exactly on the peak target. Frontal mode either reaches the RMS
        // target with the peak still under -1 dBFS, or stops where the peak reaches -1 dBFS.
        if (c.normalization == Normalization::peak)
        {
            EXPECT_NEAR(peak, kPeakDbfs, 1e-5);
            line = formatString("level normalized: peak to -1 dBFS, gain %.2f dB\n", dbfs(gain));
        }
        else if (!c.peakLimited)
        {
            EXPECT_NEAR(frontal, kFrontalRmsDbfs, 1e-5);
            EXPECT_LT(peak, kPeakDbfs);
            line = formatString("level normalized: frontal pair to -12 dBFS RMS, gain %.2f dB\n", dbfs(gain));
        }
        else
        {
            // Here the quiet front would need so much gain that the loud side would pass -1 dBFS.
            // The gain is therefore set by the peak, the frontal RMS stays below target, and the
            // status line reports the RMS actually reached.
            EXPECT_NEAR(peak, kPeakDbfs, 1e-5);
            EXPECT_LT(frontal, kFrontalRmsDbfs);
            line = formatString(
                "level normalized: frontal pair to %.2f dBFS RMS, the peak held at -1 dBFS, gain %.2f dB\n", frontal,
                dbfs(gain));
        }
        // The expected status line must appear verbatim. Everything before it must match the
        // unnormalized run, so normalizing changes nothing printed earlier.
        const std::size_t at = scaled.messages.find(line);
        ASSERT_NE(at, std::string::npos) << scaled.messages;
        EXPECT_EQ(scaled.messages.substr(0, at), plain.messages.substr(0, at));
        EXPECT_EQ(scaled.messages.find("warning: level-high"), std::string::npos) << scaled.messages;
        // In these cases the plain run warns of a high level only for the peak case (scale 100).
        // Normalization clears that warning in every case.
        EXPECT_EQ(plain.messages.find("warning: level-high") != std::string::npos, c.scale[0] > 4) << plain.messages;
    }
}

TEST(Level, ASilentSetStaysAsItIs)
{
    fixture::TempDir dir;
    const fixture::SofaFixture f = ringScaled({ 0, 0, 0, 0 });
    // Every treatment is paired with both normalizations. A silent set must be reported as silent
    // and come out all zeros.
    for (const Treatment treatment : kAllTreatments)
        for (const Normalization normalization : { Normalization::peak, Normalization::frontal })
        {
            SCOPED_TRACE(treatmentName(treatment));
            const Converted c = convertWith(dir, f, normalization, false, 0, treatment);
            EXPECT_NE(c.messages.find("level not normalized: the set is silent\n"), std::string::npos) << c.messages;
            EXPECT_EQ(peakOf(c.data), 0.0f);
        }
}

// A set that would need more than kLargestRaiseDb is near-silence: left as
// treated, with a status line and a warning. Just within the bound it is raised.
TEST(Level, NoRaiseBeyondTheBound)
{
    fixture::TempDir dir;
    // The left ear's first sample, cos(0) times the scale, is the peak.
    const auto scaledFor = [](double gainDb) { return std::pow(10.0, (kPeakDbfs - gainDb) / 20.0); };
    // Half a decibel on either side of the bound.
    const double withinDb = kLargestRaiseDb - 0.5, beyondDb = kLargestRaiseDb + 0.5;
    const double within = scaledFor(withinDb), beyond = scaledFor(beyondDb), faint = scaledFor(100.0);
    const Converted raised = convertWith(dir, ringScaled({ within, within, within, within }), Normalization::peak);
    EXPECT_NEAR(dbfs(peakOf(raised.data)), kPeakDbfs, 0.01) << raised.messages;
    EXPECT_EQ(raised.messages.find("level-too-low"), std::string::npos) << raised.messages;

    const fixture::SofaFixture quiet = ringScaled({ beyond, beyond, beyond, beyond });
    const Converted left = convertWith(dir, quiet, Normalization::peak);
    // Refused normalization leaves the samples identical to a run with no normalization.
    EXPECT_EQ(left.data, convertWith(dir, quiet, Normalization::none).data);
    const std::string line =
        formatString("level not normalized: a gain of %.2f dB would be needed, more than 60 dB\n", beyondDb);
    const std::string warning = formatString(
        "warning: level-too-low: the largest sample lies at %.1f dBFS; normalizing would need a gain of %.2f dB, "
        "more than 60 dB, so the set is left as treated: it holds little but near-silence\n",
        kPeakDbfs - beyondDb, beyondDb);
    // The status line is followed directly by a warning.
    EXPECT_NE(left.messages.find(line + "warning: "), std::string::npos) << left.messages;
    EXPECT_NE(left.messages.find(warning), std::string::npos) << left.messages;

    // The frontal pair's RMS asks for less than the peak would allow: judged by the gain it asks for.
    const fixture::SofaFixture faintSet = ringScaled({ faint, faint, faint, faint });
    // The faint set's peak lies 100 dB below the peak target, and its frontal RMS lies below its
    // peak. The frontal target of -12 dBFS is far above the -1 dBFS peak target, so the gain asked
    // for, in the 80s of dB, is less than the 100 dB the peak would need. It still passes the
    // bound.
    const Converted frontal = convertWith(dir, faintSet, Normalization::frontal);
    EXPECT_EQ(frontal.data, convertWith(dir, faintSet, Normalization::none).data);
    EXPECT_NE(frontal.messages.find("level not normalized: a gain of 8"), std::string::npos) << frontal.messages;
    EXPECT_NE(frontal.messages.find("warning: level-too-low: "), std::string::npos) << frontal.messages;
}

TEST(Level, TheReportShowsTheGainAndTheRate)
{
    fixture::TempDir dir;
    // A peak of 2 lies above -1 dBFS, so the gain is negative, hence the expected "-" after
    // "gainDb". The fixture's 48000 Hz set is resampled to 44100 Hz before treatment.
    convertWith(dir, ringScaled({ 2, 2, 2, 2 }), Normalization::peak, true, 44100);
    const std::string json = fixture::readFile(reportJsonPath(dir.file("set")));
    EXPECT_NE(json.find("\n  \"resampledTo\": 44100,\n  \"normalization\": {\"mode\": \"peak\", \"gainDb\": -"),
              std::string::npos)
        << json;
    const std::string page = fixture::readFile(reportPagePath(dir.file("set")));
    EXPECT_NE(page.find("<th>Resampled</th><td>from 48000 Hz to 44100 Hz, before the treatment</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<th>Level</th><td>normalized (peak): gain -"), std::string::npos);

    // Without normalization or resampling, the report, which overwrites the earlier one, carries
    // neither key.
    convertWith(dir, ringScaled({ 2, 2, 2, 2 }), Normalization::none, true);
    const std::string plain = fixture::readFile(reportJsonPath(dir.file("set")));
    EXPECT_EQ(plain.find("normalization"), std::string::npos);
    EXPECT_EQ(plain.find("resampledTo"), std::string::npos);
}
