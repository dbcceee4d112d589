// Sets at another rate: the resampling's passband, images and aliases, onsets
// and ITDs in time, and nothing changed at the file's own rate.

#include "convert/ConvertSofaFile.h"
#include "convert/Resample.h"
#include "dsp/pi.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>

namespace
{
struct Converted
{
    ConversionOutcome outcome;
    std::string messages;
    std::string header;
    std::vector<float> data;
};

Converted convertAt(const fixture::TempDir& dir, const fixture::SofaFixture& f, Treatment treatment,
                    std::int32_t outputRate, const std::string& name = "set")
{
    const std::string sofaPath = dir.file(name + ".sofa");
    fixture::writeSofa(sofaPath, f);
    ConversionRequest request;
    request.treatment = treatment;
    request.options.outputRate = outputRate;
    fixture::CapturingSink sink;
    Converted c;
    c.outcome = convertFile(sink, sofaPath, dir.file(name), request);
    c.messages = sink.text;
    c.header = fixture::readFile(dir.file(name + ".txt"));
    c.data = fixture::readData(dir.file(name));
    return c;
}

// Four directions on the horizontal ring, every ear's response the same.
fixture::SofaFixture ringOf(const std::vector<double>& response, double rate)
{
    fixture::SofaFixture f;
    f.M = 4;
    f.N = static_cast<int>(response.size());
    f.samplingRate = rate;
    f.sourcePositions = { { 0, 0, 1.5 }, { 90, 0, 1.5 }, { 180, 0, 1.5 }, { 270, 0, 1.5 } };
    for (int r = 0; r < f.M * 2; ++r)
        f.ir.insert(f.ir.end(), response.begin(), response.end());
    return f;
}

// The first stored response of an untreated set.
std::vector<double> firstResponse(const Converted& c, std::size_t length)
{
    return std::vector<double>(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(length));
}

// |X(k)| for k = 0 .. size/2 of x zero-padded to size, in double.
std::vector<double> magnitudes(const std::vector<double>& x, std::size_t size)
{
    std::vector<std::complex<double>> turn(size);
    for (std::size_t i = 0; i < size; ++i)
        turn[i] = std::polar(1.0, -2.0 * kPi * static_cast<double>(i) / static_cast<double>(size));
    std::vector<double> m(size / 2 + 1);
    for (std::size_t k = 0; k < m.size(); ++k)
    {
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < x.size(); ++n)
            sum += x[n] * turn[(k * n) % size];
        m[k] = std::abs(sum);
    }
    return m;
}

double decibels(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-30));
}

struct Rates
{
    double from;
    std::int32_t to;
};
const Rates kRateCases[] = { { 44100, 48000 }, { 48000, 44100 }, { 96000, 48000 }, { 48000, 96000 } };
} // namespace

// An impulse mid-response comes out as the filter itself: flat to 0.1 dB up
// to 0.9 of the lower Nyquist frequency (its gain as a filter kept), its peak
// where the impulse was in time.
TEST(Resampling, PassbandIsFlatAndTheImpulseStaysInTime)
{
    fixture::TempDir dir;
    for (const Rates& rates : kRateCases)
    {
        SCOPED_TRACE(std::to_string(rates.from) + " to " + std::to_string(rates.to));
        std::vector<double> impulse(2048, 0.0);
        impulse[1024] = 1.0;
        const Converted c = convertAt(dir, ringOf(impulse, rates.from), Treatment::none, rates.to);
        ASSERT_TRUE(c.outcome.converted()) << c.messages;
        const RateChange change = planRateChange(rates.from, impulse.size(), rates.to);
        const std::vector<double> out = firstResponse(c, change.samplesOut);

        const std::size_t size = 8192;
        const std::vector<double> m = magnitudes(out, size);
        const double edge = 0.9 * std::min(rates.from, static_cast<double>(rates.to)) / 2.0;
        double lowest = 1e9, highest = -1e9;
        for (std::size_t k = 0; k * static_cast<double>(rates.to) / size <= edge; ++k)
        {
            lowest = std::min(lowest, decibels(m[k]));
            highest = std::max(highest, decibels(m[k]));
        }
        EXPECT_LE(highest - lowest, 0.1);
        EXPECT_LE(std::max(std::fabs(highest), std::fabs(lowest)), 0.1) << "the gain is kept";
        std::printf("passband %g to %d Hz, up to %g Hz: %.4f to %.4f dB, ripple %.4f dB\n", rates.from, rates.to,
                    edge, lowest, highest, highest - lowest);

        const auto peak = static_cast<std::size_t>(std::max_element(out.begin(), out.end(), [](double a, double b) {
                                                       return std::fabs(a) < std::fabs(b);
                                                   }) - out.begin());
        EXPECT_LE(std::fabs(static_cast<double>(peak) - 1024.0 * change.ratio()), 0.5);
    }
}

// A sine leaves nothing else above -90 dB: no image when the rate rises, no
// alias when it falls (a tone above the new Nyquist frequency vanishes). A
// tone that passes keeps its level as a filter's response: its samples scale
// by from / to, as its sum over a period does.
TEST(Resampling, ImagesAndAliasesStayBelowMinus90Db)
{
    struct Case
    {
        Rates rates;
        double tone;        // Hz
        bool passes;        // below the new Nyquist frequency
    };
    const Case cases[] = {
        { { 44100, 48000 }, 19000, true },   // image at 25100 Hz, at 22900 Hz once sampled
        { { 48000, 96000 }, 20000, true },   // image at 28000 Hz
        { { 48000, 44100 }, 19000, true },
        { { 48000, 44100 }, 23000, false },  // would alias to 21100 Hz
        { { 96000, 48000 }, 30000, false },  // would alias to 18000 Hz
    };
    fixture::TempDir dir;
    for (const Case& t : cases)
    {
        SCOPED_TRACE(std::to_string(t.rates.from) + " to " + std::to_string(t.rates.to) + ", tone " +
                     std::to_string(t.tone));
        // The middle 2048 output samples are measured, far from the ends where
        // the tone starts and stops, under a Kaiser window whose sidelobes lie
        // far below -90 dB; the tone on one of their bins.
        const std::size_t size = 2048;
        const double binHz = static_cast<double>(t.rates.to) / size;
        const double toneHz = std::round(t.tone / binHz) * binHz;
        std::vector<double> sine(4096);
        for (std::size_t n = 0; n < sine.size(); ++n)
            sine[n] = std::sin(2.0 * kPi * toneHz * static_cast<double>(n) / t.rates.from);
        const Converted c = convertAt(dir, ringOf(sine, t.rates.from), Treatment::none, t.rates.to);
        ASSERT_TRUE(c.outcome.converted()) << c.messages;
        const RateChange change = planRateChange(t.rates.from, sine.size(), t.rates.to);
        const std::vector<double> out = firstResponse(c, change.samplesOut);

        const std::size_t start = (out.size() - size) / 2;
        const double beta = 20.0;
        std::vector<double> windowed(size);
        double windowSum = 0.0;
        for (std::size_t n = 0; n < size; ++n)
        {
            const double x = 2.0 * static_cast<double>(n) / (size - 1) - 1.0;
            const double w = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - x * x)) / std::cyl_bessel_i(0.0, beta);
            windowed[n] = out[start + n] * w;
            windowSum += w;
        }
        const std::vector<double> m = magnitudes(windowed, size);
        const double toneBin = toneHz / binHz;
        double tone = -400.0, spur = -400.0;
        for (std::size_t k = 0; k < m.size(); ++k)
        {
            const double db = decibels(m[k] / (windowSum / 2.0));  // 0 dB: a sine of amplitude 1
            if (t.passes && std::fabs(static_cast<double>(k) - toneBin) <= 12.0)
                tone = std::max(tone, db);
            else
                spur = std::max(spur, db);
        }
        if (t.passes)
        {
            EXPECT_NEAR(tone, decibels(t.rates.from / t.rates.to), 0.1);
        }
        EXPECT_LE(spur, -90.0);
        std::printf("sine %g Hz, %g to %d Hz: tone %.3f dB, largest image or alias %.1f dB\n", t.tone, t.rates.from,
                    t.rates.to, t.passes ? tone : -400.0, spur);
    }
}

// Rows resampled together come out exactly as each resampled alone: no
// energy moves from one response into another, and a silent row between loud
// ones stays silent. The onsets stay in place, also at a rate that is no
// whole number.
TEST(Resampling, RowsDoNotHearTheirNeighbours)
{
    for (const double from : { 48000.0, 44100.5 })
    {
        SCOPED_TRACE(from);
        const std::size_t n = 300;
        std::vector<double> in(6 * n);
        unsigned state = 1;
        for (double& v : in)  // loud noise in rows 0, 2 and 4
            v = ((state = state * 1103515245u + 12345u) >> 8) / 8388608.0 - 1.0;
        for (const std::size_t row : { std::size_t(1), std::size_t(3), std::size_t(5) })
            std::fill(in.begin() + static_cast<std::ptrdiff_t>(row * n),
                      in.begin() + static_cast<std::ptrdiff_t>((row + 1) * n), 0.0);
        in[1 * n + 2] = 1.0;      // near the start of its row
        in[3 * n + n - 3] = 1.0;  // near the end of its row
        const RateChange change = planRateChange(from, n, 44100);
        std::vector<double> together(6 * change.samplesOut), alone(6 * change.samplesOut);
        std::string error;
        ASSERT_TRUE(resampleResponses(change, in.data(), together.data(), { 0, 1, 2, 3, 4, 5 }, true, {}, error))
            << error;
        for (std::size_t row = 0; row < 6; ++row)
        {
            ASSERT_TRUE(resampleResponses(change, in.data(), alone.data(), { row }, false, {}, error)) << error;
            for (std::size_t i = 0; i < change.samplesOut; ++i)
                ASSERT_EQ(together[row * change.samplesOut + i], alone[row * change.samplesOut + i])
                    << "row " << row << " sample " << i;
        }
        for (std::size_t i = 0; i < change.samplesOut; ++i)
            ASSERT_EQ(together[5 * change.samplesOut + i], 0.0) << "silent row, sample " << i;
        const auto first = together.begin() + static_cast<std::ptrdiff_t>(change.samplesOut);
        const auto peak = std::max_element(first, first + static_cast<std::ptrdiff_t>(change.samplesOut)) - first;
        EXPECT_LE(std::fabs(static_cast<double>(peak) - 2.0 * change.ratio()), 0.5);
    }

    // An impulse at the very start comes out as the same impulse 160 samples
    // (147 at 44.1 kHz) later does: a stream's start changes no row.
    const std::size_t n = 300;
    std::vector<double> in(2 * n, 0.0);
    in[2] = 1.0;
    in[n + 162] = 1.0;
    const RateChange change = planRateChange(48000, n, 44100);
    std::vector<double> out(2 * change.samplesOut);
    std::string error;
    ASSERT_TRUE(resampleResponses(change, in.data(), out.data(), { 0, 1 }, false, {}, error)) << error;
    for (std::size_t i = 0; i + 147 < change.samplesOut; ++i)
        EXPECT_NEAR(out[change.samplesOut + 147 + i], out[i], 1e-6) << i;
}

namespace
{
// The ITD stored for the target at elevation 0 and the given azimuth (one of
// the ring's own) in a set's header.
double itdAt(const std::string& header, double azimuth)
{
    std::istringstream in(header);
    std::string line;
    std::vector<int> elevs, counts;
    std::vector<double> itds;
    while (std::getline(in, line))
    {
        const auto values = [&in, &line]() {
            std::getline(in, line);
            std::istringstream row(line);
            std::vector<int> v;
            for (int x; row >> x;)
                v.push_back(x);
            return v;
        };
        if (line.rfind("% elevs(1,:)", 0) == 0)
            elevs = values();
        else if (line.rfind("% elevs(2,:)", 0) == 0)
            counts = values();
        else if (line.find("ITDs") != std::string::npos)
            for (double x; in >> x;)
                itds.push_back(x);
    }
    std::size_t first = 0;
    for (std::size_t ring = 0; ring < elevs.size(); ++ring)
    {
        if (elevs[ring] == 0)
            return itds.at(first + static_cast<std::size_t>(std::lround(azimuth / 360.0 * counts[ring])));
        first += static_cast<std::size_t>(counts[ring]);
    }
    ADD_FAILURE() << "no horizontal ring";
    return 0.0;
}

// A spherical head of radius 8.75 cm measured at 96 kHz on the horizontal
// ring every 5 degrees: each ear a band-limited impulse delayed by the
// Woodworth path to it.
fixture::SofaFixture sphericalHead96k()
{
    fixture::SofaFixture f;
    f.samplingRate = 96000.0;
    f.M = 72;
    f.N = 512;
    const double radius = 0.0875, sound = 343.0;
    for (int m = 0; m < f.M; ++m)
    {
        const double azimuth = 5.0 * m;
        f.sourcePositions.push_back({ azimuth, 0.0, 1.5 });
        const double lateral = std::asin(std::sin(azimuth * kPi / 180.0));  // + on the left
        const double itdSeconds = radius / sound * (lateral + std::sin(lateral));
        for (int ear = 0; ear < 2; ++ear)
        {
            // The far ear hears later: the left one for sources on the right.
            const double delay = 100.0 + (ear == 0 ? -0.5 : 0.5) * itdSeconds * f.samplingRate;
            for (int n = 0; n < f.N; ++n)
            {
                const double t = n - delay;
                const double sinc = t == 0.0 ? 1.0 : std::sin(0.8 * kPi * t) / (0.8 * kPi * t);
                const double hann = std::fabs(t) < 48.0 ? 0.5 + 0.5 * std::cos(kPi * t / 48.0) : 0.0;
                f.ir.push_back(0.8 * sinc * hann);
            }
        }
    }
    return f;
}
} // namespace

// Minimum-phase ITDs at +-90 degrees follow the rate: MIT KEMAR at 48 kHz has
// its 44.1 kHz ITDs times 48/44.1, a 96 kHz head at 48 kHz half its ITDs,
// within half a sample.
TEST(Resampling, ItdsScaleWithTheRate)
{
    struct Case
    {
        std::string name;
        std::int32_t to;
    };
    fixture::TempDir dir;
    const std::string kemar = std::string(QUILLON_SHARED_SOFA_DIR) + "/MIT_KEMAR_normal_pinna.sofa";
    const fixture::SofaFixture head = sphericalHead96k();
    for (const Case& t : { Case { "MIT KEMAR", 48000 }, Case { "spherical head", 48000 } })
    {
        SCOPED_TRACE(t.name);
        std::string measured, resampled;
        double from = 0.0;
        if (t.name == "MIT KEMAR")
        {
            if (!fixture::exists(kemar))
            {
                std::printf("no measured set at %s\n", kemar.c_str());
                continue;
            }
            from = 44100.0;
            for (const std::int32_t rate : { 0, t.to })
            {
                ConversionRequest request;
                request.options.outputRate = rate;
                fixture::CapturingSink sink;
                ASSERT_TRUE(convertFile(sink, kemar, dir.file("kemar"), request).converted()) << sink.text;
                (rate == 0 ? measured : resampled) = fixture::readFile(dir.file("kemar.txt"));
            }
        }
        else
        {
            from = head.samplingRate;
            measured = convertAt(dir, head, Treatment::minimumPhase, 0).header;
            resampled = convertAt(dir, head, Treatment::minimumPhase, t.to).header;
        }
        for (const double azimuth : { 90.0, 270.0 })
        {
            const double expected = itdAt(measured, azimuth) * t.to / from;
            EXPECT_NEAR(itdAt(resampled, azimuth), expected, 0.5) << "azimuth " << azimuth;
            std::printf("%s, azimuth %g: ITD %.3f samples at %g Hz, %.3f at %d Hz (expected %.3f)\n", t.name.c_str(),
                        azimuth, itdAt(measured, azimuth), from, itdAt(resampled, azimuth), t.to, expected);
        }
    }
}

// At the file's own rate nothing changes, byte for byte; at another rate the
// header's fs and numBCoeff follow (ceil(N * ratio), minimum phase then to a
// power of two), Data.Delay is scaled and one line says what was done.
TEST(Resampling, TheFilesOwnRateChangesNothingAndAnotherRateIsReported)
{
    fixture::TempDir dir;
    fixture::SofaFixture f;
    f.M = 4;
    f.N = 200;
    f.sourcePositions = { { 0, 0, 1.5 }, { 90, 0, 1.5 }, { 180, 0, 1.5 }, { 270, 0, 1.5 } };
    f.delays = { 10, 20, 12, 18, 14, 16, 20, 10 };
    f.setShape("Data.Delay", { "M", "R" });
    for (const Treatment treatment : kAllTreatments)
    {
        SCOPED_TRACE(treatmentName(treatment));
        const Converted plain = convertAt(dir, f, treatment, 0);
        const Converted same = convertAt(dir, f, treatment, 48000);
        ASSERT_TRUE(plain.outcome.converted()) << plain.messages;
        EXPECT_EQ(same.messages, plain.messages);
        EXPECT_EQ(same.header, plain.header);
        EXPECT_EQ(same.data, plain.data);
        EXPECT_EQ(plain.messages.find("resampled"), std::string::npos);

        const Converted other = convertAt(dir, f, treatment, 44100);
        ASSERT_TRUE(other.outcome.converted()) << other.messages;
        // 200 * 44100 / 48000 = 183.75: 184 samples.
        const std::string sizes = treatment == Treatment::none           ? "44100 1 72 0 193 0"
                                  : treatment == Treatment::minimumPhase ? "44100 1 72 2 256 0"
                                                                         : "44100 1 72 2 184 0";
        EXPECT_NE(other.header.find("\n" + sizes + "\r\n"), std::string::npos) << other.header;
        const std::string line = "resampled from 48000 Hz to 44100 Hz\n";
        const std::size_t at = other.messages.find(line);
        ASSERT_NE(at, std::string::npos) << other.messages;
        EXPECT_EQ(other.messages.substr(0, at), plain.messages.substr(0, at));
        EXPECT_NE(other.messages.find(treatment == Treatment::none
                                          ? "Data.Delay applied: 9.1875 to 18.375 samples, responses shifted by up to "
                                            "9 samples\n"
                                          : "Data.Delay applied: 9.1875 to 18.375 samples, added to the ITDs\n"),
                  std::string::npos)
            << other.messages;
    }
}

// A lower rate may shorten responses below the shortest the conversion takes:
// refused as such responses measured are.
TEST(Resampling, ResponsesShortenedBelowTheShortestAreRefused)
{
    fixture::TempDir dir;
    const Converted c = convertAt(dir, ringOf({ 1.0, 0.5, 0.25, 0.125 }, 48000), Treatment::none, 1000);
    EXPECT_FALSE(c.outcome.completed);
    EXPECT_EQ(c.outcome.reason, "responses of 1 samples, fewer than 4: too short for a spectral shape or a delay");
}

// rate-low-for-itd judges the set as written: its rate after --rate.
TEST(Resampling, TheItdBandIsJudgedAtTheSetsRate)
{
    fixture::TempDir dir;
    std::vector<double> response(64, 0.0);
    response[3] = 1.0;
    response[4] = 0.5;
    const auto warned = [](const Converted& c) { return c.messages.find("warning: rate-low-for-itd: ") != std::string::npos; };
    const Converted lowered = convertAt(dir, ringOf(response, 44100), Treatment::minimumPhase, 3000);
    ASSERT_TRUE(lowered.outcome.converted()) << lowered.messages;
    EXPECT_TRUE(warned(lowered)) << lowered.messages;
    const Converted raised = convertAt(dir, ringOf(response, 3000), Treatment::minimumPhase, 8000);
    ASSERT_TRUE(raised.outcome.converted()) << raised.messages;
    EXPECT_FALSE(warned(raised)) << raised.messages;
}
