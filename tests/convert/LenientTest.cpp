/*
 * Tests of lenient SOFA intake: each case writes a fixture to a temporary SOFA file, converts it
 * through convertFile with a CapturingSink, and checks the captured status text together with the
 * written set's data and header lines. Edited fixtures read leniently must give the same set as
 * their clean originals under strict reading, listing each relaxed rule as an "accepted: " line
 * and each guess as an "assumed: " line. Files that cannot be an HRIR set must be refused with one
 * reason as the last status line. Transfer-function twins are built from FIR fixtures by a direct
 * DFT so the two readings can be compared. The remaining tests cover leadBeforeZero, long spectra,
 * and the quality warnings for missing ITDs, an unwritten Data.Delay and low sampling rates.
 */
#include "convert/ConvertSofaFile.h"
#include "convert/TransferFunctions.h"
#include "convert/Treatment.h"
#include "dsp/minphase.h"
#include "fixtures/CapturingSink.h"
#include "messages/MessageText.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "sofa/sofafile.h"
#include "SetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using settest::headerLines;
using fixture::readData;

// Used to turn degrees into radians in the fixtures and to build the DFT angles in
// transferFunctionTwin.
constexpr double kPi = 3.141592653589793;

// One conversion as the tests see it: only the converted() flag, the sink's full text, and where
// the set was written so it can be read back.
struct Outcome
{
    bool result = false;
    std::string messages;
    std::string outPath;
};

// Writes f to "<name>.sofa" in dir and converts it to "<name>" beside it. Calls that reuse a name
// overwrite both files, so a test must read an output before converting again under the same name.
// The treatment defaults to minimum phase.
Outcome convert(const fixture::TempDir& dir, const fixture::SofaFixture& f, const std::string& name, bool lenient,
            Treatment treatment = Treatment::minimumPhase)
{
    const std::string sofa = dir.file(name + ".sofa");
    fixture::writeSofa(sofa, f);
    fixture::CapturingSink sink;
    ConversionRequest request;
    request.treatment = treatment;
    request.options.lenient = lenient;
    Outcome run;
    run.outPath = dir.file(name);
    // Only converted() is kept; the reason for a refusal is read from the sink's last line
    // instead.
    run.result = convertFile(sink, sofa, run.outPath, request).converted();
    run.messages = sink.text;
    return run;
}

// Returns, in order, every line of messages that begins with prefix, with the prefix cut off. A
// final line without a trailing newline is still examined.
std::vector<std::string> linesStarting(const std::string& messages, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < messages.size();)
    {
        const std::size_t end = messages.find('\n', start);
        const std::string line = messages.substr(start, end - start);
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
        // When no newline remains, end is npos: substr above took the rest of the text, and
        // jumping start to the end stops the loop.
        start = end == std::string::npos ? messages.size() : end + 1;
    }
    return lines;
}

// A ring of 24 measurements, 15 degrees apart; each ear a decaying ring that
// starts later on the far side, as a head of 8.75 cm radius delays it.
fixture::SofaFixture head(int N)
{
    fixture::SofaFixture f;
    f.M = 24;
    f.N = N;
    f.sourcePositions.clear();
    f.ir.assign(static_cast<std::size_t>(f.M * 2 * N), 0.0);
    for (int m = 0; m < f.M; ++m)
    {
        const double azimuth = m * 15.0;
        f.sourcePositions.push_back({ azimuth, 0.0, 1.2 });
        // asin(sin(az)) folds the azimuth into -90..90 degrees, so front and back directions with
        // the same lateral angle get the same lag; 150 degrees gives 30.
        const double angle = std::asin(std::sin(azimuth * kPi / 180.0));
        // A spherical-head delay in samples, radius over the speed of sound times (angle + sin
        // angle) times the rate. At 90 degrees and 48000 Hz this is about 31.5 samples; it is
        // negative on the left.
        const double lag = 0.0875 / 343.0 * (angle + std::sin(angle)) * f.samplingRate;  // right later: positive
        for (int r = 0; r < 2; ++r)
        {
            // Only the far ear is delayed: the left ear when the lag is negative, the right when
            // it is positive. Both start from a base onset of 10 samples, so starts run from 10 to
            // 41.
            const int start = 10 + static_cast<int>(std::lround(r == 0 ? std::max(0.0, -lag) : std::max(0.0, lag)));
            // The left ear's level varies from 0.6 to 1.4 with the azimuth while the right stays
            // at 1, giving an interaural level difference as well as a delay.
            const double gain = r == 0 ? 1.0 + 0.4 * std::sin(azimuth * kPi / 180.0) : 1.0;
            // Each ringing decay lasts at most 60 samples and is cut at N; with N = 64, a start of
            // 41 keeps 23 samples. The index (m * 2 + r) * N + t lays the data out measurement,
            // then ear, then sample.
            for (int t = start; t < N && t < start + 60; ++t)
                f.ir[static_cast<std::size_t>((m * 2 + r) * N + t)] =
                    gain * std::exp(-(t - start) / (4.0 + r)) * std::cos(0.9 * (t - start) + 0.3 * m);
        }
    }
    return f;
}
} // namespace

// Rules the conversion does not read: a note each, and the set of the file as if it kept them.
TEST(LenientIntake, AcceptedShapesGiveTheSetOfTheCleanFile)
{
    // edit breaks one or more rules of a clean fixture. accepted and assumed are the exact,
    // ordered lists of notes expected after their prefixes, so any extra, missing or reordered
    // note fails the case.
    struct Case
    {
        const char* name;
        void (*edit)(fixture::SofaFixture&);
        std::vector<std::string> accepted;
        std::vector<std::string> assumed = {};
    };
    const Case cases[] = {
        { "no License", [](fixture::SofaFixture& f) { f.dropAttribute("License"); },
          { "Missing SOFA attribute : License" } },
        { "empty Conventions", [](fixture::SofaFixture& f) { f.setText("Conventions", ""); },
          { "invalid SOFA Conventions" } },
        { "ReceiverPosition (R, C)", [](fixture::SofaFixture& f) { f.setShape("ReceiverPosition", { "R", "C" }); },
          { "invalid 'ReceiverPosition' dimensions" } },
        { "EmitterPosition (E, C)", [](fixture::SofaFixture& f) { f.setShape("EmitterPosition", { "E", "C" }); },
          { "invalid 'EmitterPosition' dimensions" } },
        { "ReceiverPosition units meters, type Cartesian",
          [](fixture::SofaFixture& f) { f.setText("ReceiverPosition:Type", "Cartesian"); },
          { "invalid 'Receiver' variables" } },
        { "SourceUp without SourceView",
          [](fixture::SofaFixture& f) { f.setShape("SourceUp", { "I", "C" }); },
          { "invalid 'Source' variables" } },
        { "hyphenated RoomType, no DatabaseName, no ListenerShortName, no ListenerUp",
          [](fixture::SofaFixture& f) {
              // setText and dropAttribute return the fixture, which lets the edits chain.
              f.setText("RoomType", "free-field").dropAttribute("DatabaseName").dropAttribute("ListenerShortName");
              f.dropVariable("ListenerUp");
          },
          { "Missing 'DatabaseName' global attribute", "invalid 'RoomType'",
            "Missing SOFA attribute 'ListenerShortName'", "missing 'ListenerUp' variable" } },
        { "GeneralFIR",
          [](fixture::SofaFixture& f) {
              f.setText("SOFAConventions", "GeneralFIR").setText("RoomType", "shoebox");
              f.dropAttribute("DatabaseName").dropAttribute("ListenerShortName");
          },
          { "GeneralFIR with two receivers and Data.IR (M, R, N) read as an HRIR set" } },
        { "spherical source units degrees",
          [](fixture::SofaFixture& f) { f.sourceUnits = "degrees"; },
          { "invalid 'Source' variables" },
          { "SourcePosition Units 'degrees' read as degree, degree, metre" } },
        { "cartesian source units mm, type Cartesian",
          [](fixture::SofaFixture& f) {
              for (auto& row : f.sourcePositions)
              {
                  const double az = row[0] * kPi / 180.0, el = row[1] * kPi / 180.0;
                  row = { std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el) };
              }
              f.sourceType = "Cartesian";
              f.sourceUnits = "mm";
          },
          { "invalid 'Source' variables" },
          { "SourcePosition Units 'mm' read as metre (only the direction is used)" } },
        { "another FIR convention", [](fixture::SofaFixture& f) { f.setText("SOFAConventions", "SingleRoomSRIR"); },
          { "Not a 'SimpleFreeFieldHRIR' SOFAConvention" } },
        { "one SourcePosition (I, C) for one measurement",
          [](fixture::SofaFixture& f) {
              f.M = 1;
              // Both the edit and the clean reference below describe a single measurement, so the
              // only difference between them is the shape of SourcePosition and the dropped
              // License.
              f.singleSourcePosition().dropAttribute("License");
          },
          { "Missing SOFA attribute : License" } },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh head so no edit carries over to the next case.
        fixture::SofaFixture clean = head(64);
        if (std::string(c.name).find("one SourcePosition") == 0)
            clean.M = 1, clean.ir.resize(2 * 64), clean.sourcePositions.resize(1);
        fixture::SofaFixture bent = clean;
        c.edit(bent);
        // Strict reading must refuse the edited file, which shows the edit really breaks a rule
        // the strict reader checks.
        const Outcome strict = convert(dir, bent, "strict", false);
        EXPECT_FALSE(strict.result) << strict.messages;
        const Outcome lenient = convert(dir, bent, "lenient", true);
        ASSERT_TRUE(lenient.result) << lenient.messages;
        EXPECT_EQ(linesStarting(lenient.messages, "accepted: "), c.accepted) << lenient.messages;
        EXPECT_EQ(linesStarting(lenient.messages, "assumed: "), c.assumed);
        // The clean file read strictly is the reference that the lenient reading of the edited
        // file must reproduce.
        const Outcome reference = convert(dir, clean, "clean", false);
        ASSERT_TRUE(reference.result) << reference.messages;
        // Equal data and equal header lines mean the accepted notes changed nothing in the written
        // set.
        EXPECT_EQ(readData(lenient.outPath), readData(reference.outPath));
        EXPECT_EQ(headerLines(lenient.outPath), headerLines(reference.outPath));
        // A clean file read leniently says nothing more.
        const Outcome quiet = convert(dir, clean, "quiet", true);
        EXPECT_EQ(quiet.messages.find("accepted: "), std::string::npos) << quiet.messages;
    }
}

TEST(LenientIntake, RefusesWhatCannotBeAnHrirSetWithOneReason)
{
    // The cases start from a default fixture with N = 8 rather than from head.
    struct Case
    {
        const char* name;
        void (*edit)(fixture::SofaFixture&);
        // lastLine drops the final newline, so the comparison below appends one before matching
        // against last.
        std::string last;  // the reason, the last status line
    };
    const Case cases[] = {
        { "three receivers", [](fixture::SofaFixture& f) { f.R = 3; }, "expected two receivers\n" },
        { "one receiver", [](fixture::SofaFixture& f) { f.R = 1; }, "expected two receivers\n" },
        { "two emitters", [](fixture::SofaFixture& f) { f.addEmitter(); },
          "not read: 2 emitters; an HRIR set is measured from one\n" },
        { "SOS", [](fixture::SofaFixture& f) { f.dataType = "SOS"; },
          "not read: DataType SOS; only FIR and TF data become HRIR sets\n" },
        { "FIRE", [](fixture::SofaFixture& f) { f.dataType = "FIRE"; },
          "not read: DataType FIRE; only FIR and TF data become HRIR sets\n" },
        { "Data.IR (M, N, R)", [](fixture::SofaFixture& f) { f.setShape("Data.IR", { "M", "N", "R" }); },
          "Exception occurred: invalid dimensions for 'Data.IR'\n" },
        { "source units radians", [](fixture::SofaFixture& f) { f.sourceUnits = "radian, radian, metre"; },
          "Exception occurred: invalid 'Source' variables\n" },
        { "SourcePosition (C, M)", [](fixture::SofaFixture& f) { f.setShape("SourcePosition", { "C", "M" }); },
          "Exception occurred: invalid 'SourcePosition' dimensions\n" },
        { "TF frequencies unevenly spaced",
          [](fixture::SofaFixture& f) {
              f.dataType = "TF";
              // The spacing of the first bins predicts 400 Hz at bin 4, which is why 450 is
              // reported there.
              f.frequencies = { 0, 100, 200, 300, 450, 500, 600, 700 };
          },
          "not read: frequencies in N are not evenly spaced: 450 Hz at bin 4 where 400 Hz belongs\n" },
        { "TF of one frequency",
          [](fixture::SofaFixture& f) {
              f.dataType = "TF";
              f.N = 1;
              f.ir.clear();
              f.frequencies = { 24000 };
          },
          "not read: too few frequencies: 1; responses of 2 samples, fewer than 4: too short for a spectral shape or a "
          "delay\n" },
        { "TF of 0 Hz and Nyquist only",
          [](fixture::SofaFixture& f) {
              f.dataType = "TF";
              f.N = 2;
              f.ir.clear();
              f.frequencies = { 0, 24000 };
          },
          "not read: too few frequencies: 2; responses of 2 samples, fewer than 4: too short for a spectral shape or a "
          "delay\n" },
        { "FIR of 3 samples", [](fixture::SofaFixture& f) { f.N = 3; },
          "responses of 3 samples, fewer than 4: too short for a spectral shape or a delay\n" },
        { "TF frequencies in kHz", [](fixture::SofaFixture& f) { f.dataType = "TF"; f.setText("N:Units", "kHz"); },
          "Exception occurred: invalid 'N:Units'\n" },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture::SofaFixture f;
        f.N = 8;
        c.edit(f);
        // Every case runs leniently: these refusals must hold even when lenient reading is on.
        const Outcome run = convert(dir, f, "refused", true);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(lastLine(run.messages) + "\n", c.last) << run.messages;
        // A refused file must produce no "accepted: " notes before its reason.
        EXPECT_EQ(run.messages.find("accepted: "), std::string::npos) << run.messages;
    }
}

// Spectra written only in part read netCDF's fill value (or the variable's
// own) for the rest: refused as Data.IR is, naming the variable.
TEST(LenientIntake, SpectraHoldingTheirFillValueAreRefused)
{
    constexpr double kNetcdfFill = 9.969209968386869e36;  // NC_FILL_DOUBLE
    struct Case
    {
        const char* name;
        void (*edit)(fixture::SofaFixture&);
        std::string last;  // empty: converted
    };
    // Value k of ear r of measurement m of the default 4 x 2 x 8 spectra.
    const auto at = [](int m, int r, int k) { return static_cast<std::size_t>((m * 2 + r) * 8 + k); };
    // In the first three cases the expected reasons name the earliest affected measurement, and
    // where both arrays are filled at the same measurement, Data.Real is named before Data.Imag.
    const Case cases[] = {
        { "netCDF's fill in Data.Real", [](fixture::SofaFixture& f) { f.ir[(2 * 2 + 1) * 8 + 5] = kNetcdfFill; },
          "invalid values in Data.Real: fill value at measurement 2\n" },
        { "own fill in Data.Imag before netCDF's in Data.Real",
          [](fixture::SofaFixture& f) {
              f.setNumber("Data.Imag:_FillValue", -1234);
              f.imag[(1 * 2 + 0) * 8 + 3] = -1234;
              f.ir[(3 * 2 + 0) * 8] = kNetcdfFill;
          },
          "invalid values in Data.Imag: fill value at measurement 1\n" },
        { "both at one measurement",
          [](fixture::SofaFixture& f) { f.imag[(1 * 2 + 0) * 8] = kNetcdfFill; f.ir[(1 * 2 + 1) * 8 + 7] = kNetcdfFill; },
          "invalid values in Data.Real: fill value at measurement 1\n" },
        { "Data.Imag never written", [](fixture::SofaFixture& f) { f.leaveUnwritten("Data.Imag"); },
          "invalid values in Data.Imag: fill value at measurement 0\n" },
        { "a fill value of zero marks nothing",
          [](fixture::SofaFixture& f) { f.setNumber("Data.Imag:_FillValue", 0.0).leaveUnwritten("Data.Imag"); }, "" },
    };
    fixture::TempDir dir;
    for (const Case& c : cases)
    {
        fixture::SofaFixture f;
        f.dataType = "TF";
        // at(4, 0, 0) is 64, the size of the whole 4 x 2 x 8 array.
        f.ir.assign(at(4, 0, 0), 0.0);
        f.imag = f.ir;
        for (int m = 0; m < 4; ++m)
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < 8; ++k)
                    f.ir[at(m, r, k)] = 1.0 / (1 + k + m), f.imag[at(m, r, k)] = 0.1 * r;
        c.edit(f);
        // Refusal or conversion must be the same under every treatment, so the fill check does not
        // depend on the treatment.
        for (Treatment treatment : kAllTreatments)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + treatmentName(treatment));
            const Outcome run = convert(dir, f, "filled", true, treatment);
            EXPECT_EQ(run.result, c.last.empty()) << run.messages;
            if (!c.last.empty())
            {
                EXPECT_EQ(lastLine(run.messages) + "\n", c.last) << run.messages;
            }
        }
    }
}

namespace
{
// The spectra of a FIR fixture's responses (n samples each) as a TF
// fixture: bins 0 .. n/2 (from firstBin), each delayed by shift samples (a
// linear phase the minimum-phase treatment must not see).
fixture::SofaFixture transferFunctionTwin(const fixture::SofaFixture& fir, int shift, int firstBin)
{
    fixture::SofaFixture tf = fir;
    const int n = fir.N;
    // This keeps bins firstBin .. n/2: for n = 256 that is 129 bins from 0 Hz, or 128 bins
    // starting from bin 1.
    const int K = n / 2 + 1 - firstBin;
    tf.dataType = "TF";
    tf.setText("SOFAConventions", "SimpleFreeFieldHRTF");
    // Dropping N:LongName is what makes the lenient run report "invalid 'LongName'".
    tf.dropAttribute("N:LongName");
    tf.N = K;
    tf.ir.assign(static_cast<std::size_t>(fir.M * 2 * K), 0.0);
    tf.imag = tf.ir;
    tf.frequencies.clear();
    for (int k = 0; k < K; ++k)
        tf.frequencies.push_back((k + firstBin) * fir.samplingRate / n);
    for (int row = 0; row < fir.M * 2; ++row)
        for (int k = 0; k < K; ++k)
        {
            const int bin = k + firstBin;
            double re = 0.0, im = 0.0;
            for (int t = 0; t < n; ++t)
            {
                // Sample t is placed at time (t + shift) mod n, a circular delay by shift. A shift
                // of n - 20 moves each response 20 samples earlier, wrapping its first 20 samples
                // to the end.
                const double angle = -2.0 * kPi * bin * ((t + shift) % n) / n;
                const double x = fir.ir[static_cast<std::size_t>(row * n + t)];
                re += x * std::cos(angle);
                im += x * std::sin(angle);
            }
            // A direct DFT, O(n^2) per row, independent of the FFT used by the converter under
            // test.
            tf.ir[static_cast<std::size_t>(row * K + k)] = re;
            tf.imag[static_cast<std::size_t>(row * K + k)] = im;
        }
    return tf;
}

// Reads the header from its ninth line onwards as one ITD per line, the same layout the
// interpolation tests parse.
std::vector<double> itds(const std::string& outPath)
{
    const std::vector<std::string> lines = headerLines(outPath);
    std::vector<double> values;
    for (std::size_t i = 8; i < lines.size(); ++i)
        values.push_back(std::stod(lines[i]));
    return values;
}

// How far two sets of the same grid lie apart: the largest ITD difference in
// samples, and the largest data difference as a fraction of a's peak.
struct TwinDifference
{
    double itd = 0.0;
    double data = 0.0;
};

// Compares two sets of the same grid sample by sample and ITD by ITD.
TwinDifference differenceOf(const std::string& aPath, const std::string& bPath)
{
    TwinDifference d;
    const std::vector<float> a = readData(aPath), b = readData(bPath);
    const std::vector<double> x = itds(aPath), y = itds(bPath);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(x.size(), y.size());
    if (a.size() != b.size() || x.size() != y.size())
        return { 1e9, 1e9 };
    float peak = 0.0f, worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        peak = std::max(peak, std::fabs(a[i])), worst = std::max(worst, std::fabs(a[i] - b[i]));
    d.data = static_cast<double>(worst) / static_cast<double>(peak);
    for (std::size_t k = 0; k < x.size(); ++k)
        d.itd = std::max(d.itd, std::fabs(x[k] - y[k]));
    return d;
}
} // namespace

// The same head as spectra and as impulse responses: the same minimum-phase set.
TEST(LenientIntake, TransferFunctionsGiveTheSetOfTheirImpulseResponses)
{
    fixture::TempDir dir;
    // 256 samples take our FFT, 200 FFTW's.
    for (int n : { 256, 200 })
    {
        SCOPED_TRACE(n);
        const fixture::SofaFixture fir = head(n);
        // A shift of 7 samples is a pure linear phase; the test expects the minimum-phase set to
        // come out the same regardless.
        const fixture::SofaFixture tf = transferFunctionTwin(fir, 7, 0);
        const Outcome irRun = convert(dir, fir, "ir", false);
        // The twin is read leniently because it lacks N:LongName, which strict reading refuses.
        const Outcome tfRun = convert(dir, tf, "tf", true);
        ASSERT_TRUE(irRun.result && tfRun.result) << tfRun.messages;
        EXPECT_EQ(linesStarting(tfRun.messages, "accepted: "),
                  (std::vector<std::string>{ "invalid 'LongName'", "SimpleFreeFieldHRTF read as impulse responses" }));
        EXPECT_EQ(linesStarting(tfRun.messages, "assumed: "),
                  (std::vector<std::string>{
                      "sampling rate 48000 Hz, twice the last frequency (the Nyquist frequency)",
                      "responses of " + std::to_string(n)
                          + " samples: the inverse real FFT of the spectrum, H(f) = sum of h[n] exp(-i 2 pi f n / fs)",
                      "the imaginary parts at 0 Hz and at the Nyquist frequency dropped (a real response has none)",
                      "no Data.Delay: the delays are those the spectra carry" }));
        // The reported per-measurement count is the number of bins, n / 2 + 1, here 129 or 101.
        EXPECT_NE(tfRun.messages.find("number of samples per measurement: " + std::to_string(n / 2 + 1) + "\n"),
                  std::string::npos);
        const TwinDifference d = differenceOf(irRun.outPath, tfRun.outPath);
        EXPECT_LE(d.data, 0.02);
        EXPECT_LE(d.itd, 0.1);
        EXPECT_EQ(tfRun.messages.find("warning: "), std::string::npos) << tfRun.messages;
    }

    // Without the 0 Hz bin: its magnitude is taken from the lowest bin.
    const fixture::SofaFixture fir = head(256);
    // The twin here has no shift and starts at bin 1, leaving 128 bins for 256 samples.
    const Outcome noDc = convert(dir, transferFunctionTwin(fir, 0, 1), "nodc", true);
    ASSERT_TRUE(noDc.result) << noDc.messages;
    const std::vector<std::string> assumed = linesStarting(noDc.messages, "assumed: ");
    ASSERT_GE(assumed.size(), 2u);
    EXPECT_EQ(assumed[1], "no 0 Hz bin: DC taken as the magnitude of the lowest bin (187.5 Hz)");
    // The length field of this header line, parsed the same way in the interpolation tests, shows
    // that the 128 bins from 187.5 Hz still give 256-sample responses.
    EXPECT_EQ(headerLines(noDc.outPath)[2], "48000 1 72 2 256 0");
}

// A simulation writes its spectra without a causal delay: the near ear's
// response starts before time 0, and the inverse transform wraps that start to
// the end. Made causal by one common delay, the spectra give the set of their
// impulse responses delayed as simulation tools delay them. The head's
// responses start 10 to 41 samples late; its spectra are those of the
// responses 20 samples earlier (from -10 on), so the delay found is 10.
TEST(LenientIntake, SpectraThatStartBeforeTimeZeroAreMadeCausal)
{
    fixture::TempDir dir;
    // 200 samples are zero-padded to 256 for the minimum phase: a wrapped start
    // would move 56 samples away from the rest. 256 are not padded.
    for (int n : { 200, 256 })
    {
        SCOPED_TRACE(n);
        const fixture::SofaFixture fir = head(n);
        const Outcome irRun = convert(dir, fir, "ir", false);
        // With the 20-sample advance, head's starts of 10 to 41 become -10 to 21, so the common
        // delay needed to make every response causal is 10 samples.
        const Outcome tfRun = convert(dir, transferFunctionTwin(fir, n - 20, 0), "tf", true);  // 20 earlier
        ASSERT_TRUE(irRun.result && tfRun.result) << tfRun.messages;
        const std::vector<std::string> assumed = linesStarting(tfRun.messages, "assumed: ");
        // Exactly one such note is expected, not one per response.
        EXPECT_EQ(std::count(assumed.begin(), assumed.end(),
                             "every response delayed by 10 samples: the earliest starts that long before time 0 "
                             "(wrapped to the end of the inverse transform)"),
                  1)
            << tfRun.messages;
        const TwinDifference d = differenceOf(irRun.outPath, tfRun.outPath);
        // Prints the measured differences for the log; the bounds that follow are the actual
        // checks.
        std::printf("twin of %d samples: largest ITD difference %.3g samples, largest data difference %.3g %% of "
                    "the peak\n",
                    n, d.itd, 100.0 * d.data);
        EXPECT_LE(d.itd, 0.1);
        EXPECT_LE(d.data, 0.02);
    }
}

// Where a response made from a spectrum starts before time 0, on 64 samples
// (the last quarter: 48 .. 63, times -16 .. -1).
TEST(LenientIntake, LeadBeforeZeroFindsOnlyAWrappedStart)
{
    // Times -16 .. -1 map to indices 48 .. 63 of the 64 samples.
    const std::size_t n = 64;
    // A ringing decay from start (a time, negative wrapped) for length samples.
    const auto ring = [](std::vector<double>& x, int start, int length) {
        for (int t = 0; t < length; ++t)
            x[static_cast<std::size_t>((start + t + 64) % 64)] += std::exp(-t / 6.0) * (t % 2 == 0 ? 1.0 : -0.7);
    };
    struct Case
    {
        const char* name;
        // The ring lambda captures nothing and is handed to each case by reference, which lets the
        // captureless case lambdas convert to plain function pointers.
        void (*make)(std::vector<double>&, decltype(ring)&);
        std::size_t lead;
    };
    // In the cases with an expected lead of 0, a start at or after time 0 gives no lead, a quiet
    // tail is not mistaken for a start, and a start at -20 lies outside the last quarter.
    const Case cases[] = {
        { "causal, quiet before its start", [](std::vector<double>& x, decltype(ring)& r) { r(x, 10, 30); }, 0 },
        { "starting 5 before time 0", [](std::vector<double>& x, decltype(ring)& r) { r(x, -5, 30); }, 5 },
        { "starting 9 before, its peak before time 0 too",
          [](std::vector<double>& x, decltype(ring)& r) { r(x, -9, 30); x[60] = 3.0; }, 9 },
        { "a loud tail at the end, quiet before the start",
          [](std::vector<double>& x, decltype(ring)& r) { r(x, 12, 30); for (std::size_t t = 44; t < 64; ++t) x[t] = 0.05; },
          0 },
        { "a loud tail running into a start at 0",
          [](std::vector<double>& x, decltype(ring)& r) { r(x, 0, 30); for (std::size_t t = 30; t < 64; ++t) x[t] = 0.05; },
          0 },
        { "starting before the last quarter", [](std::vector<double>& x, decltype(ring)& r) { r(x, -20, 40); }, 0 },
        { "silent", [](std::vector<double>&, decltype(ring)&) {}, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> x(n, 0.0);
        c.make(x, ring);
        // This calls leadBeforeZero directly, with no file conversion involved.
        EXPECT_EQ(leadBeforeZero(x.data(), n), c.lead);
    }
}

// Long spectra of any length are read, each response by one transform: 4200
// frequencies from 0 Hz give 8398 samples, 4199 from the spacing the same.
TEST(LenientIntake, SpectraOfAnyLengthAreRead)
{
    fixture::TempDir dir;
    // From 0 Hz, 4200 bins spaced 100 Hz end at 419900 Hz, giving 2 * 4199 = 8398 samples.
    // Starting at 100 Hz, 4199 bins end at the same frequency and give the same length.
    for (const bool hasDc : { true, false })
    {
        SCOPED_TRACE(hasDc);
        fixture::SofaFixture f;
        f.dataType = "TF";
        f.N = hasDc ? 4200 : 4199;
        for (int k = 0; k < f.N; ++k)
            f.frequencies.push_back((hasDc ? k : k + 1) * 100.0);
        const Outcome run = convert(dir, f, "long", true);
        ASSERT_TRUE(run.result) << run.messages;
        const std::vector<std::string> assumed = linesStarting(run.messages, "assumed: ");
        EXPECT_NE(std::find(assumed.begin(), assumed.end(),
                            "responses of 8398 samples: the inverse real FFT of the spectrum, H(f) = sum of h[n] "
                            "exp(-i 2 pi f n / fs)"),
                  assumed.end())
            << run.messages;
    }
}

namespace
{
// MIT KEMAR made time-aligned: every response minimum phase, so the set
// carries no interaural delay unless Data.Delay gives it one.
fixture::SofaFixture alignedKemar(bool withDelays)
{
    // Reads the shared MIT KEMAR file from the directory given by QUILLON_SHARED_SOFA_DIR.
    const sofa::File kemar(std::string(QUILLON_SHARED_SOFA_DIR) + "/MIT_KEMAR_normal_pinna.sofa");
    fixture::SofaFixture f;
    f.M = static_cast<int>(kemar.GetNumMeasurements());
    f.N = static_cast<int>(kemar.GetNumDataSamples());
    // The rate is set to 44100 Hz; the file's own rate is not read here.
    f.samplingRate = 44100.0;
    std::vector<double> ir(static_cast<std::size_t>(f.M * 2 * f.N));
    std::vector<double> rows(static_cast<std::size_t>(f.M * 3));
    // The responses are read as M x 2 x N and the source rows as M x 3.
    EXPECT_TRUE(kemar.GetDataIR(ir.data(), static_cast<unsigned>(f.M), 2, static_cast<unsigned>(f.N)));
    EXPECT_TRUE(kemar.GetSourcePosition(rows.data(), static_cast<unsigned>(f.M), 3));
    f.ir.assign(ir.size(), 0.0);
    for (int row = 0; row < f.M * 2; ++row)
    {
        // Each row is narrowed to float for minimumPhase, which removes its onset delay, so the
        // set carries no interaural time difference of its own.
        const std::vector<float> x(ir.begin() + row * f.N, ir.begin() + (row + 1) * f.N);
        const std::vector<float> y = minimumPhase(x);
        for (int t = 0; t < f.N; ++t)
            f.ir[static_cast<std::size_t>(row * f.N + t)] = y[static_cast<std::size_t>(t)];
    }
    for (int m = 0; m < f.M; ++m)
    {
        f.sourcePositions.push_back({ rows[m * 3], rows[m * 3 + 1], rows[m * 3 + 2] });
        // cos(el) * sin(az) is the lateral component of the direction; its arcsine feeds the same
        // spherical-head delay that head uses.
        const double lateral = std::cos(rows[m * 3 + 1] * kPi / 180.0) * std::sin(rows[m * 3] * kPi / 180.0);
        const double angle = std::asin(lateral);
        const double lag = withDelays ? 0.0875 / 343.0 * (angle + std::sin(angle)) * f.samplingRate : 0.0;
        // The far ear gets the lag and the near ear gets zero, pushed in measurement-then-ear
        // order. Without withDelays every delay is zero.
        f.delays.push_back(std::max(0.0, -lag));
        f.delays.push_back(std::max(0.0, lag));
    }
    // Data.Delay is declared per measurement and ear, (M, R).
    f.setShape("Data.Delay", { "M", "R" });
    return f;
}
} // namespace

TEST(QualityWarnings, ItdMissingOnATimeAlignedSetUnderEveryTreatmentAndNotWithItsDelays)
{
    fixture::TempDir dir;
    // The same set is tested twice, once without delays and once with them, so that only
    // Data.Delay decides whether the itd-missing warning appears.
    const fixture::SofaFixture aligned = alignedKemar(false);
    const fixture::SofaFixture delayed = alignedKemar(true);
    for (Treatment treatment : kAllTreatments)
    {
        SCOPED_TRACE(treatmentName(treatment));
        const Outcome flat = convert(dir, aligned, "flat", false, treatment);
        ASSERT_TRUE(flat.result) << flat.messages;
        const std::vector<std::string> warnings = linesStarting(flat.messages, "warning: ");
        ASSERT_EQ(warnings.size(), 1u) << flat.messages;  // receivers-swapped above all stays quiet
        EXPECT_EQ(warnings[0].rfind("itd-missing: the set carries no interaural delay: the median ", 0), 0u)
            << warnings[0];
        EXPECT_NE(warnings[0].find("the spatialiser will place such sources near the centre"), std::string::npos);
        const Outcome real = convert(dir, delayed, "real", false, treatment);
        ASSERT_TRUE(real.result) << real.messages;
        EXPECT_EQ(real.messages.find("itd-missing"), std::string::npos) << real.messages;
    }
}

TEST(QualityWarnings, UnwrittenDataDelayReadsAsZerosWithOneWarning)
{
    fixture::TempDir dir;
    fixture::SofaFixture zeros = head(256);
    // The zeros fixture declares Data.Delay without head setting any delays. The unwritten copy
    // leaves the variable unwritten, and both must give identical sets, with only the unwritten
    // one warning.
    zeros.setShape("Data.Delay", { "M", "R" });
    fixture::SofaFixture unwritten = zeros;
    unwritten.leaveUnwritten("Data.Delay");
    for (Treatment treatment : kAllTreatments)
    {
        SCOPED_TRACE(treatmentName(treatment));
        const Outcome a = convert(dir, zeros, "zeros", false, treatment);
        const Outcome b = convert(dir, unwritten, "unwritten", false, treatment);
        ASSERT_TRUE(a.result && b.result) << b.messages;
        EXPECT_EQ(readData(a.outPath), readData(b.outPath));
        EXPECT_EQ(headerLines(a.outPath), headerLines(b.outPath));
        EXPECT_EQ(linesStarting(b.messages, "warning: "),
                  std::vector<std::string>{ "delay-unwritten: Data.Delay holds only its fill value (declared, never "
                                            "written); the delays are taken as zero" });
    }
}

TEST(QualityWarnings, RateTooLowForTheItdBand)
{
    fixture::TempDir dir;
    // The warning must fire at 3000 Hz and stay quiet at 4000 Hz, so 4000 Hz is the lowest rate
    // accepted without it.
    for (double rate : { 3000.0, 4000.0 })
    {
        fixture::SofaFixture f = head(64);
        f.samplingRate = rate;
        const Outcome run = convert(dir, f, "low", false);
        ASSERT_TRUE(run.result) << run.messages;
        const std::vector<std::string> warnings = linesStarting(run.messages, "warning: ");
        const bool fired = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.rfind("rate-low-for-itd: the sampling rate ", 0) == 0;
        });
        EXPECT_EQ(fired, rate < 4000.0) << run.messages;
    }
}
