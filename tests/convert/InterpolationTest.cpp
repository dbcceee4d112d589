#include "convert/ConvertSofaFile.h"
#include "convert/TargetGrid.h"
#include "dsp/pi.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "SetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr int kN = 64;
constexpr int kOnset = 8;

// Rings of measurements every step degrees of azimuth, and the poles. Each
// pair: the left ear an impulse at kOnset whose height grows with the
// azimuth, 1 + az / 360; the right ear one step later for every 10 degrees,
// so that both the level and the ITD change linearly along each ring.
fixture::SofaFixture rings(const std::vector<double>& elevations, double step, bool poles)
{
    fixture::SofaFixture f;
    f.N = kN;
    std::vector<std::array<double, 3>> positions;
    for (double el : elevations)
        for (double az = 0; az < 360.0 - 1e-9; az += step)
            positions.push_back({ az, el, 1.2 });
    if (poles)
    {
        positions.push_back({ 0, 90, 1.2 });
        positions.push_back({ 0, -90, 1.2 });
    }
    f.M = static_cast<int>(positions.size());
    f.sourcePositions = positions;
    f.ir.assign(static_cast<std::size_t>(f.M) * 2 * kN, 0.0);
    for (std::size_t m = 0; m < positions.size(); ++m)
    {
        const double az = positions[m][0];
        f.ir[(m * 2) * kN + kOnset] = 1.0 + az / 360.0;
        f.ir[(m * 2 + 1) * kN + kOnset + static_cast<std::size_t>(az / 10.0)] = 1.0 + az / 360.0;
    }
    return f;
}

struct Written
{
    std::string messages;
    std::vector<float> data;
    std::vector<double> itds;
    std::size_t length = 0;
};

Written convert(const fixture::TempDir& dir, const fixture::SofaFixture& f, Treatment treatment, Mapping mapping,
                std::int32_t spacing)
{
    const std::string sofa = dir.file("in.sofa");
    fixture::writeSofa(sofa, f);
    ConversionRequest request;
    request.treatment = treatment;
    request.options.mapping = mapping;
    request.options.spacing = spacing;
    fixture::CapturingSink sink;
    const std::string out = dir.file(std::string(mappingName(mapping)) + "-set");
    Written w;
    EXPECT_TRUE(convertFile(sink, sofa, out, request).written) << sink.text;
    w.messages = sink.text;
    w.data = fixture::readData(out);
    const std::vector<std::string> lines = settest::headerLines(out);
    w.length = static_cast<std::size_t>(std::stoi(lines.at(2).substr(lines.at(2).rfind(' ', lines.at(2).size() - 3))));
    for (std::size_t i = 8; i < lines.size(); ++i)
        w.itds.push_back(std::stod(lines[i]));
    return w;
}

// HRTF index of the first target on ring el of a grid of spacing degrees from lowest.
std::size_t ringStart(double lowest, double el, double spacing)
{
    std::size_t k = 0;
    for (double e = lowest; e < el - 1e-9; e += spacing)
        k += static_cast<std::size_t>(std::max(1L, std::lround(std::cos(e * kPi / 180.0) * 360.0 / spacing)));
    return k;
}
} // namespace

// Between two measured directions of a ring, a target halfway gets the mean
// of their levels and of their ITDs; a target on a measured direction gets
// that measurement's pair.
TEST(Interpolation, ALinearFieldIsReproducedBetweenTheMeasurements)
{
    const fixture::SofaFixture f = rings({ -30, 0, 30 }, 10, true);
    for (Treatment treatment : { Treatment::crop, Treatment::minimumPhase })
    {
        SCOPED_TRACE(treatmentName(treatment));
        fixture::TempDir dir;
        const Written w = convert(dir, f, treatment, Mapping::interpolate, 5);
        EXPECT_NE(w.messages.find("\ninterpolated: "), std::string::npos) << w.messages;
        EXPECT_EQ(w.messages.find("interpolation-gap"), std::string::npos) << w.messages;
        const std::size_t first = ringStart(-90, 0, 5);  // el 0: 72 targets, 5 degrees apart
        for (std::size_t a = 0; a + 1 < 72; ++a)
        {
            SCOPED_TRACE(a * 5);
            const double az = 5.0 * static_cast<double>(a);
            const float* left = w.data.data() + (first + a) * 2 * w.length;
            const float peak = *std::max_element(left, left + w.length);
            EXPECT_NEAR(peak, 1.0 + az / 360.0, 2e-6);
            // Minimum phase estimates the ITD from the phase up to 2 kHz: up to
            // 9 samples at 48 kHz, a head's range, it stays unambiguous.
            if (treatment == Treatment::crop || az <= 90.0)
            {
                EXPECT_NEAR(w.itds[first + a], -az / 10.0, treatment == Treatment::crop ? 1e-6 : 0.02);
            }
        }
    }
}

// A set that stops at -45 degrees, on a 10-degree grid whose lowest ring is
// -50: that ring lies in a gap and holds the nearest measurements, exactly
// as the nearest mapping stores them, with a warning; everything else is
// interpolated.
TEST(Interpolation, TargetsInAGapHoldTheirNearestMeasurement)
{
    const fixture::SofaFixture f = rings({ -45, -30, -15, 0, 15, 30, 45, 60, 75 }, 15, false);
    fixture::TempDir dir;
    const Written nearest = convert(dir, f, Treatment::minimumPhase, Mapping::nearest, 10);
    const Written interpolated = convert(dir, f, Treatment::minimumPhase, Mapping::interpolate, 10);
    const std::size_t lowRing = 23;  // azimuths at -50 degrees
    const std::size_t floats = lowRing * 2 * nearest.length;
    ASSERT_GE(nearest.data.size(), floats);
    EXPECT_TRUE(std::equal(nearest.data.begin(), nearest.data.begin() + static_cast<std::ptrdiff_t>(floats),
                           interpolated.data.begin()));
    EXPECT_TRUE(std::equal(nearest.itds.begin(), nearest.itds.begin() + lowRing, interpolated.itds.begin()));
    EXPECT_FALSE(std::equal(nearest.data.begin(), nearest.data.end(), interpolated.data.begin()));
    EXPECT_NE(interpolated.messages.find("warning: interpolation-gap: 23 of "), std::string::npos)
        << interpolated.messages;
    EXPECT_NE(interpolated.messages.find("and hold their nearest measurement, not interpolated: el -50: 23 of 23 up "
                                         "to 7.0 deg\n"),
              std::string::npos)
        << interpolated.messages;
    EXPECT_EQ(nearest.messages.find("interpolat"), std::string::npos) << nearest.messages;
}

// Directions that span no triangle (one ring): every target its nearest
// measurement, as the nearest mapping, and a warning that says why.
TEST(Interpolation, OneRingIsNotInterpolated)
{
    const fixture::SofaFixture f = rings({ 0 }, 30, false);
    fixture::TempDir dir;
    const Written nearest = convert(dir, f, Treatment::crop, Mapping::nearest, 10);
    const Written interpolated = convert(dir, f, Treatment::crop, Mapping::interpolate, 10);
    EXPECT_EQ(nearest.data, interpolated.data);
    EXPECT_EQ(nearest.itds, interpolated.itds);
    EXPECT_NE(interpolated.messages.find("warning: interpolation-gap: the measured directions span no triangle"),
              std::string::npos)
        << interpolated.messages;
}
