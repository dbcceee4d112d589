// Diffuse-field equalisation: the solid angles on known grids, the
// correction's design, and whole conversions: a known colouring removed,
// the interaural differences kept, degenerate sets, the curve's file and the
// report.

#include "convert/ConvertSofaFile.h"
#include "convert/Median.h"
#include "convert/DiffuseField.h"
#include "convert/SolidAngles.h"
#include "dsp/pi.h"
#include "fixtures/CapturingSink.h"
#include "fixtures/Files.h"
#include "fixtures/SofaFixture.h"
#include "fixtures/TempDir.h"
#include "GeneratedSet.h"
#include "SetMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>

namespace
{
// The whole sphere in steradians: each set of weights must sum to it, and shares are taken against
// it.
constexpr double kSphere = 4.0 * kPi;

UnitVector direction(double elevation, double azimuth)
{
    return unitVector(elevation, azimuth, 1.0);
}

double sine(double degrees)
{
    // Degrees to radians. The sine of an elevation is used because the area of a band between two
    // elevations is proportional to the difference of their sines.
    return std::sin(degrees * kPi / 180.0);
}

// Rings of the given elevations, as many azimuths on each as a spacing of
// step degrees along it allows (one at a pole).
std::vector<UnitVector> rings(double lowest, double highest, double step, std::vector<double>* elevationOf = nullptr)
{
    std::vector<UnitVector> points;
    // The 1e-9 slack lets the loop still reach the highest elevation after repeated additions of
    // step have drifted. From -90 to 90 in steps of 10 this gives 19 rings.
    for (double el = lowest; el <= highest + 1e-9; el += step)
    {
        // Azimuths per ring are round(360 / step * cos(el)), at least one. With a step of 10 that
        // is 36 at the equator, 18 at 60 degrees and 1 at either pole, where the cosine is about
        // zero.
        const int count = std::max(1, static_cast<int>(std::lround(360.0 / step * std::cos(el * kPi / 180.0))));
        for (int a = 0; a < count; ++a)
        {
            points.push_back(direction(el, a * 360.0 / count));
            // When asked, elevationOf gets one entry per point, parallel to points, naming its
            // ring.
            if (elevationOf != nullptr)
                elevationOf->push_back(el);
        }
    }
    return points;
}

// n directions spread evenly (a Fibonacci lattice) between two elevations.
std::vector<UnitVector> lattice(std::size_t n, double lowest = -90.0, double highest = 90.0)
{
    std::vector<UnitVector> points;
    for (std::size_t i = 0; i < n; ++i)
    {
        // The heights are evenly spaced in the sine of elevation at the midpoints (i + 0.5) / n,
        // so each point stands for an equal-area strip. With the default bounds z runs from -1 +
        // 1/n to 1 - 1/n.
        const double z = sine(lowest) + (sine(highest) - sine(lowest)) * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        // The azimuth advances by the same fixed angle for each index and is wrapped into [0, 360)
        // by fmod.
        points.push_back(direction(std::asin(z) * 180.0 / kPi, std::fmod(static_cast<double>(i) * 137.50776405003785, 360.0)));
    }
    return points;
}

double sum(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0);
}

void expectPositiveSummingToTheSphere(const SolidAngles& angles)
{
    for (double w : angles.weight)
        EXPECT_GT(w, 0.0);
    // The sum must be the whole sphere even for partial coverage, so weights are scaled up over
    // the measured part.
    EXPECT_NEAR(sum(angles.weight), kSphere, 1e-9);
}

// Each ring's share of the weights against its band (split halfway between
// ring elevations, the outer ones half a step beyond theirs, up to a pole).
void expectRingBands(const SolidAngles& angles, const std::vector<double>& elevationOf, double step,
                     double tolerance)
{
    // The map keys are the exact doubles that rings produced, so every point of a ring falls under
    // one key.
    std::map<double, double> perRing;
    for (std::size_t m = 0; m < elevationOf.size(); ++m)
        perRing[elevationOf[m]] += angles.weight[m];
    // The outer band edges lie half a step beyond the outermost rings; the next line clamps them
    // to the poles.
    const double lowest = perRing.begin()->first - step / 2, highest = perRing.rbegin()->first + step / 2;
    // covered is proportional to the measured area: 2 for the whole sphere, and sin 90 - sin(-45)
    // ≈ 1.707 for rings from -40 up.
    const double covered = sine(std::min(highest, 90.0)) - sine(std::max(lowest, -90.0));
    for (const auto& [el, weight] : perRing)
    {
        // For example, a ring at 0 with a step of 10 gets sin 5 - sin(-5) ≈ 0.174. On the whole
        // sphere that is a share of 0.087.
        const double band = sine(std::min(el + step / 2, 90.0)) - sine(std::max(el - step / 2, -90.0));
        // Near a pole a ring's cells bulge into the next ring's band: few azimuths there.
        const double allowed = std::fabs(el) > 75.0 ? 0.12 : tolerance;
        // The tolerance is relative to the expected share, so small polar bands are held as
        // tightly as wide equatorial ones.
        EXPECT_NEAR(weight / kSphere, band / covered, allowed * band / covered) << "ring " << el;
    }
}
} // namespace

TEST(SolidAngles, CellsOfKnownGrids)
{
    // Six directions along the axes are fully symmetric, so each cell must be exactly one sixth of
    // the sphere.
    const SolidAngles octahedron = solidAngles(
        { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } });
    for (double w : octahedron.weight)
        EXPECT_NEAR(w, kSphere / 6, 1e-9);
    EXPECT_FALSE(octahedron.partial());

    const SolidAngles even = solidAngles(lattice(2000));
    expectPositiveSummingToTheSphere(even);
    for (double w : even.weight)
        EXPECT_NEAR(w, kSphere / 2000, 0.15 * kSphere / 2000);
    EXPECT_EQ(even.coveredShare, 1.0);

    // A grid of rings, dense at the poles: each ring weighs its band, not its count.
    std::vector<double> elevationOf;
    // With poles included, each pole holds a single point, and the rings near the poles hold fewer
    // points than the equator.
    const SolidAngles ringed = solidAngles(rings(-90, 90, 10, &elevationOf));
    expectPositiveSummingToTheSphere(ringed);
    EXPECT_FALSE(ringed.partial());
    expectRingBands(ringed, elevationOf, 10, 0.03);
    // Three axis vertices bound one octant: 4π / 8 = π / 2.
    EXPECT_NEAR(sphericalTriangleArea({ 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }), kPi / 2, 1e-12);
}

// Nothing below -40 degrees, as MIT's KEMAR: the lowest ring reaches half a
// step into the gap, and the warning says where the gap lies.
TEST(SolidAngles, GapsAreLeftOutAndNamed)
{
    std::vector<double> elevationOf;
    const SolidAngles kemar = solidAngles(rings(-40, 90, 10, &elevationOf));
    expectPositiveSummingToTheSphere(kemar);
    ASSERT_TRUE(kemar.partial());
    EXPECT_FALSE(kemar.ring);
    // The covered part runs from half a step below -40 to the pole: (1 + sin 45) / 2 ≈ 0.854. The
    // text below reports this as 85 % measured and 15 % in the gaps.
    EXPECT_NEAR(kemar.coveredShare, (1.0 + sine(45.0)) / 2.0, 0.01);
    EXPECT_EQ(kemar.gapLowest, -90.0);
    // The gap is reported from the south pole up to about the lowest ring, within half a degree.
    EXPECT_NEAR(kemar.gapHighest, -40.0, 0.5);
    expectRingBands(kemar, elevationOf, 10, 0.06);
    EXPECT_EQ(diffuseFieldPartialText(kemar),
              "the diffuse field is averaged over the 85 % of the sphere measured; the gaps (15 %) span elevations -90 "
              "to -40 degrees");
}

TEST(SolidAngles, RepeatedDirectionsShareTheirCell)
{
    const std::vector<UnitVector> once = lattice(300);
    std::vector<UnitVector> twice = once;
    // Copies of points 0, 100 and 299 are appended, so they sit at indexes 300, 301 and 302.
    const std::size_t repeated[] = { 0, 100, 299 };
    for (std::size_t m : repeated)
        twice.push_back(once[m]);
    const SolidAngles single = solidAngles(once), shared = solidAngles(twice);
    expectPositiveSummingToTheSphere(shared);
    for (std::size_t i = 0; i < 3; ++i)
    {
        const std::size_t m = repeated[i];
        // A copy and its original weigh the same, and together they weigh what the single point
        // weighed alone.
        EXPECT_NEAR(shared.weight[300 + i], shared.weight[m], 1e-12);
        EXPECT_NEAR(shared.weight[m] * 2, single.weight[m], 1e-9);
    }
}

// Without triangles: shares of the ring, a gap in it reaching half a typical step.
TEST(SolidAngles, OneRingOrFewDirections)
{
    struct Case
    {
        std::vector<double> azimuths;
        double elevation;
        // Shares are normalised by their sum before being compared, so only their ratios matter.
        std::vector<double> shares;  // relative
    };
    // On a ring each point gets half of each gap beside it. For azimuths 0, 10, 20 and 180 the
    // gaps are 10, 10, 160 and 180, so the shares are 95, 10, 85 and 170. For the arc, the
    // 270-degree gap counts as only half a typical step, 5 degrees, at each end, so all ten are
    // equal. A lone point takes the whole sphere.
    const Case cases[] = {
        { { 0, 10, 20, 180 }, 0, { 95, 10, 85, 170 } },
        { { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90 }, 30, std::vector<double>(10, 1.0) },  // an arc: one gap
        { { 0, 90 }, 0, { 1, 1 } },
        { { 45 }, 10, { 1 } },
    };
    for (const Case& c : cases)
    {
        std::vector<UnitVector> points;
        for (double az : c.azimuths)
            points.push_back(direction(c.elevation, az));
        const SolidAngles angles = solidAngles(points);
        EXPECT_TRUE(angles.ring);
        // A single ring or a few directions is always flagged partial and ring.
        EXPECT_TRUE(angles.partial());
        expectPositiveSummingToTheSphere(angles);
        for (std::size_t m = 0; m < points.size(); ++m)
            EXPECT_NEAR(angles.weight[m], kSphere * c.shares[m] / sum(c.shares), 1e-9) << c.azimuths.size() << " " << m;
        // Fewer than three points fall back to a plain mean; three or more are named as one ring.
        EXPECT_NE(diffuseFieldPartialText(angles).find(points.size() < 3 ? "plain mean" : "one ring"), std::string::npos);
    }
}

TEST(DiffuseFieldDesign, FlatSilentSteepAndBandless)
{
    const std::size_t taps = 256;
    // A flat input at 48 kHz: unchanged is null, so a correction is made. It is 0 dB everywhere,
    // and the filter is an impulse, with its first tap about 1.
    const DiffuseFieldEq flat = designEqualization(std::vector<double>(129, 3.0), 48000.0, 48000.0, taps);
    EXPECT_EQ(flat.unchanged, nullptr);
    EXPECT_FALSE(flat.limited);
    EXPECT_EQ(flat.bandHighHz, kEqBandHighHz);
    for (double db : flat.correctionDb)
        EXPECT_NEAR(db, 0.0, 0.01);
    ASSERT_EQ(flat.filter.size(), taps);
    EXPECT_NEAR(flat.filter[0], 1.0f, 1e-3f);

    const DiffuseFieldEq silent = designEqualization(std::vector<double>(129, 0.0), 48000.0, 48000.0, taps);
    // An all-zero input gives no correction but a reason string instead.
    EXPECT_STREQ(silent.unchanged, "the set is silent");

    // 60 dB of tilt over the band: held within the limit, and finite.
    std::vector<double> tilted(513);
    // Bins rise by a ratio of 10^6 from the first to the last, the 60 dB of tilt.
    for (std::size_t k = 0; k < tilted.size(); ++k)
        tilted[k] = std::pow(10.0, 6.0 * static_cast<double>(k) / 512.0);
    // Two rates are given, 32000 and 96000, so the fade ends at the lower Nyquist frequency, 16000
    // Hz. The band's top is 12800, 0.8 of that.
    const DiffuseFieldEq steep = designEqualization(tilted, 32000.0, 96000.0, taps);
    EXPECT_TRUE(steep.limited);
    EXPECT_EQ(steep.fadeHighHz, 16000.0);  // the lower of the two rates' Nyquist frequencies
    EXPECT_EQ(steep.bandHighHz, 12800.0);
    for (double db : steep.correctionDb)
    {
        EXPECT_TRUE(std::isfinite(db));
        // Every correction stays within the limit, with 0.2 dB of slack.
        EXPECT_LE(std::fabs(db), kEqLimitDb + 0.2);
    }

    // At 400 Hz the Nyquist frequency is 200 Hz, which leaves no band to correct, so a reason is
    // returned.
    EXPECT_NE(designEqualization(std::vector<double>(129, 1.0), 400.0, 400.0, taps).unchanged, nullptr);
}

namespace
{
// A conversion's captured messages and the set read back from its output. The set stays default
// when the conversion failed.
struct Written
{
    std::string messages;
    eqfigures::WrittenSet set;
};

Written convertSet(const std::string& sofa, const std::string& out, Treatment treatment, Equalization equalization,
                   bool report = false)
{
    ConversionRequest request;
    request.treatment = treatment;
    request.options.equalization = equalization;
    request.options.writeReport = report;
    fixture::CapturingSink sink;
    const bool converted = convertFile(sink, sofa, out, request).written;
    // A failed conversion fails the test and prints the messages. The set is read back only when
    // one was written.
    EXPECT_TRUE(converted) << sink.text;
    Written w { sink.text, {} };
    if (converted)
        w.set = eqfigures::readWrittenSet(out);
    return w;
}

// The curve's lines after its comments: frequency, dB and degrees.
std::vector<std::array<double, 3>> curveLines(const std::string& path)
{
    std::istringstream text(fixture::readFile(path));
    std::vector<std::array<double, 3>> lines;
    bool commentsDone = false;
    for (std::string line; std::getline(text, line);)
    {
        // Lines starting with '*' are comments, and all of them must come before the first data
        // line.
        if (line.rfind("*", 0) == 0)
        {
            EXPECT_FALSE(commentsDone) << line;
            continue;
        }
        commentsDone = true;
        std::istringstream fields(line);
        std::array<double, 3> v {};
        std::string rest;
        // Each data line holds exactly three numbers and nothing after them.
        EXPECT_TRUE(fields >> v[0] >> v[1] >> v[2]) << line;
        EXPECT_FALSE(fields >> rest) << line;
        lines.push_back(v);
    }
    return lines;
}

// Directions with responses of their own: an arrival later at the far ear
// and a decaying ringing that changes with the direction.
fixture::SofaFixture headAt(const std::vector<std::array<double, 2>>& elevationAzimuth, int N = 128)
{
    fixture::SofaFixture f;
    f.M = static_cast<int>(elevationAzimuth.size());
    f.N = N;
    for (const auto& [el, az] : elevationAzimuth)
    {
        // Source positions are stored as azimuth, elevation, then a distance of 1.5.
        f.sourcePositions.push_back({ az, el, 1.5 });
        // lateral is cos(el) · sin(az), from -1 to 1. Receiver 0 takes it as is and receiver 1 its
        // negative.
        const double lateral = std::cos(el * kPi / 180.0) * std::sin(az * kPi / 180.0);
        for (int r = 0; r < 2; ++r)
        {
            const double side = r == 0 ? lateral : -lateral;
            // onset = 8 + round(6 · (1 - side)): 8 samples for side 1, 14 for 0 and 20 for -1.
            // This gives the far ear its later arrival.
            const int onset = 8 + static_cast<int>(std::lround(6.0 * (1.0 - side)));
            for (int n = 0; n < N; ++n)
                f.ir.push_back(n < onset ? 0.0
                                         : (n == onset ? 0.6 + 0.3 * side : 0.0)
                                               + 0.4 * std::exp(-0.15 * (n - onset)) * std::cos((0.5 + 0.2 * el / 90.0) * (n - onset)));
        }
    }
    return f;
}
} // namespace

TEST(DiffuseFieldEq, AKnownColouringIsRemoved)
{
    fixture::TempDir dir;
    sofawrite::GeneratedSet head;
    // Both generated sets have 600 measurements of 512 samples over the whole sphere. The coloured
    // copy differs only by a 9 dB peaking colouring.
    head.M = 600;
    head.N = 512;
    head.lowestElevation = -90.0;
    sofawrite::GeneratedSet coloured = head;
    coloured.peakingDb = 9.0;
    sofawrite::writeGeneratedSet(dir.file("head.sofa"), head);
    sofawrite::writeGeneratedSet(dir.file("coloured.sofa"), coloured);
    const auto t = Treatment::minimumPhase;
    // Each set is converted with and without the diffuse-field equalisation, with the same
    // treatment.
    const Written plain = convertSet(dir.file("head.sofa"), dir.file("head"), t, Equalization::none);
    const Written colouredPlain = convertSet(dir.file("coloured.sofa"), dir.file("coloured"), t, Equalization::none);
    const Written plainEq = convertSet(dir.file("head.sofa"), dir.file("head-eq"), t, Equalization::diffuse);
    const Written colouredEq = convertSet(dir.file("coloured.sofa"), dir.file("coloured-eq"), t, Equalization::diffuse);
    const auto left = eqfigures::colouringLeft(plain.set, colouredPlain.set, plainEq.set, colouredEq.set,
                                               eqfigures::logFrequencies(300.0, 12000.0, 24.0));
    // Before equalisation the coloured set's diffuse field shows more than 8.5 of the 9 dB. After
    // it, the diffuse field and every response are within 0.5 dB of the uncoloured result.
    EXPECT_GT(left.diffuseBefore, 8.5);
    EXPECT_LT(left.diffuseAfter, 0.5);
    EXPECT_LT(left.anyResponseAfter, 0.5);
    // Full-sphere coverage must raise no partial warning.
    EXPECT_EQ(colouredEq.messages.find("diffuse-field-partial"), std::string::npos) << colouredEq.messages;
}

// The goals on a measured set, as written: its diffuse field flat, its
// interaural differences kept, under the treatments that store ITDs.
TEST(DiffuseFieldEq, KemarFlatWithItsInterauralDifferencesKept)
{
    const std::string kemar = std::string(QUILLON_SHARED_SOFA_DIR) + "/MIT_KEMAR_normal_pinna.sofa";
    // The measured set is optional; without it the test is skipped, not failed.
    if (!fixture::exists(kemar))
        GTEST_SKIP() << "no " << kemar;
    fixture::TempDir dir;
    const std::vector<double> hz = eqfigures::logFrequencies(300.0, 12000.0, 24.0);
    for (const Treatment t : { Treatment::minimumPhase, Treatment::crop })
    {
        SCOPED_TRACE(treatmentName(t));
        const Written plain = convertSet(kemar, dir.file("plain"), t, Equalization::none);
        const Written equalized = convertSet(kemar, dir.file("eq"), t, Equalization::diffuse);
        const eqfigures::Spread before = eqfigures::spreadOf(eqfigures::diffuseFieldDb(plain.set, hz));
        const eqfigures::Spread after = eqfigures::spreadOf(eqfigures::diffuseFieldDb(equalized.set, hz));
        // A spread of over 18 dB before is brought within ±1 dB after.
        EXPECT_GT(before.span(), 18.0);
        EXPECT_GE(after.lowest, -1.0);
        EXPECT_LE(after.highest, 1.0);
        // The interaural level changes must stay at most 0.5 dB and at most 0.1 dB in the median,
        // and the time differences must barely move.
        const std::vector<double> ild = eqfigures::ildChangeRms(plain.set, equalized.set, 300.0, 12000.0);
        EXPECT_LE(*std::max_element(ild.begin(), ild.end()), 0.5);
        EXPECT_LE(median(ild), 0.1);
        EXPECT_LE(eqfigures::largestItdChange(plain.set, equalized.set), 0.01);
        // This is the same text as for the rings from -40 up, as a whole warning line between
        // newlines.
        EXPECT_NE(equalized.messages.find("\nwarning: diffuse-field-partial: the diffuse field is averaged over the "
                                          "85 % of the sphere measured; the gaps (15 %) span elevations -90 to -40 "
                                          "degrees\n"),
                  std::string::npos)
            << equalized.messages;
    }
}

// A large gap (as CIPIC's, nothing below -45), one ring, and very uneven
// density: each a finite correction within its limits, no silent set.
TEST(DiffuseFieldEq, DegenerateSetsGetAFiniteCorrectionWithinItsLimits)
{
    fixture::TempDir dir;
    std::vector<std::array<double, 2>> cipic, ring, uneven;
    // Lattice points are turned back into elevation and azimuth for the fixture, with the same
    // asin and atan2 used in the later tests.
    for (const UnitVector& v : lattice(500, -45.0, 90.0))
        cipic.push_back({ std::asin(v.z) * 180.0 / kPi, std::atan2(v.x, v.y) * 180.0 / kPi });
    for (int a = 0; a < 36; ++a)
        ring.push_back({ 0.0, a * 10.0 });
    for (const UnitVector& v : lattice(60))
        uneven.push_back({ std::asin(v.z) * 180.0 / kPi, std::atan2(v.x, v.y) * 180.0 / kPi });
    // A 20 by 20 grid at 1.5-degree spacing, from -15 to 13.5 in both elevation and azimuth, piles
    // 400 points into a small area beside the 60 spread ones.
    for (int i = 0; i < 400; ++i)  // a cluster within 15 degrees of the front
        uneven.push_back({ -15.0 + (i % 20) * 1.5, -15.0 + (i / 20) * 1.5 });
    struct Case
    {
        const char* name;
        const std::vector<std::array<double, 2>>& positions;
        const char* warning;
    };
    // The CIPIC match stops at "-4", so any upper gap bound in the -40s passes.
    for (const Case& c : { Case { "cipic", cipic, "span elevations -90 to -4" },
                           Case { "ring", ring, "the directions lie on one ring" },
                           Case { "uneven", uneven, nullptr } })
    {
        SCOPED_TRACE(c.name);
        fixture::writeSofa(dir.file(std::string(c.name) + ".sofa"), headAt(c.positions));
        const Written w = convertSet(dir.file(std::string(c.name) + ".sofa"), dir.file(c.name),
                                     Treatment::minimumPhase, Equalization::diffuse);
        EXPECT_NE(w.messages.find("\ndiffuse-field equalized: correction "), std::string::npos) << w.messages;
        // The partial warning appears exactly when the case expects one. The uneven set still
        // covers the sphere.
        EXPECT_EQ(w.messages.find("warning: diffuse-field-partial") != std::string::npos, c.warning != nullptr)
            << w.messages;
        if (c.warning != nullptr)
        {
            EXPECT_NE(w.messages.find(c.warning), std::string::npos) << w.messages;
        }
        // Every line of the curve must be finite and within the limit.
        for (const auto& line : curveLines(diffuseFieldCurvePath(dir.file(c.name))))
        {
            EXPECT_TRUE(std::isfinite(line[1]) && std::isfinite(line[2]));
            EXPECT_LE(std::fabs(line[1]), kEqLimitDb + 0.2) << line[0];
        }
        // All output samples must be finite, and their total energy above 1, so that no set is
        // silenced.
        double energy = 0.0;
        for (float v : w.set.data)
        {
            ASSERT_TRUE(std::isfinite(v));
            energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(energy, 1.0);
    }
}

// Chunks that split measurements (as the netCDF library chooses for large
// sets) give the average a second pass; it is the same average.
TEST(DiffuseFieldEq, ChunksThatSplitMeasurementsGiveTheSameCurve)
{
    fixture::TempDir dir;
    // Enough measurements that a chunk of all of them and part of a response
    // fills a slab: the reading cannot widen it to whole measurements.
    std::vector<std::array<double, 2>> positions;
    for (const UnitVector& v : lattice(8192))
        positions.push_back({ std::asin(v.z) * 180.0 / kPi, std::atan2(v.x, v.y) * 180.0 / kPi });
    // Both files hold 8192 directions of 192 samples. whole's chunks hold 512 whole measurements,
    // while split's hold every measurement but one receiver and half a response.
    fixture::SofaFixture whole = headAt(positions, 192);
    whole.maxValuesWritten = std::size_t(1) << 23;
    whole.setChunks("Data.IR", { 512, 2, 192 });
    fixture::SofaFixture split = whole;
    split.setChunks("Data.IR", { 8192, 1, 96 });
    fixture::writeSofa(dir.file("whole.sofa"), whole);
    fixture::writeSofa(dir.file("split.sofa"), split);
    convertSet(dir.file("whole.sofa"), dir.file("whole"), Treatment::minimumPhase, Equalization::diffuse);
    convertSet(dir.file("split.sofa"), dir.file("split"), Treatment::minimumPhase, Equalization::diffuse);
    const std::string wholeCurve = fixture::readFile(diffuseFieldCurvePath(dir.file("whole")));
    const std::string splitCurve = fixture::readFile(diffuseFieldCurvePath(dir.file("split")));
    ASSERT_FALSE(wholeCurve.empty());
    // The curves' first lines are skipped, since that line names the set and the names differ. The
    // rest must match exactly.
    EXPECT_EQ(splitCurve.substr(splitCurve.find('\n')), wholeCurve.substr(wholeCurve.find('\n')));
    // The equalised outputs themselves must be byte-identical.
    EXPECT_EQ(fixture::readFile(dir.file("split")), fixture::readFile(dir.file("whole")));
}

// The curve: written beside the set, never as ".txt", replaced whole and
// removed by a conversion without the equalisation; the report shows it.
TEST(DiffuseFieldEq, TheCurveFileAndTheReport)
{
    fixture::TempDir dir;
    std::vector<std::array<double, 2>> positions;
    for (const UnitVector& v : lattice(200))
        positions.push_back({ std::asin(v.z) * 180.0 / kPi, std::atan2(v.x, v.y) * 180.0 / kPi });
    fixture::writeSofa(dir.file("head.sofa"), headAt(positions));
    const std::string out = dir.file("head");
    const std::string curve = diffuseFieldCurvePath(out);
    EXPECT_EQ(curve, out + ".diffuse-field.frd");
    // With default options the curve is among the output files, so it can be replaced or removed.
    const std::vector<std::string> files = outputFilesOf(out, ConversionOptions());
    EXPECT_NE(std::find(files.begin(), files.end(), curve), files.end());

    const Written w = convertSet(dir.file("head.sofa"), out, Treatment::minimumPhase, Equalization::diffuse, true);
    const std::string text = fixture::readFile(curve);
    // The curve's first comment line names the set.
    EXPECT_EQ(text.rfind("* Diffuse-field response removed from the HRTF set head (Quillon)\n", 0), 0u) << text;
    const auto lines = curveLines(curve);
    // There are more than 200 points, starting at 20 Hz, strictly rising and ending at or below 20
    // kHz.
    ASSERT_GT(lines.size(), 200u);
    EXPECT_NEAR(lines.front()[0], 20.0, 1e-9);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_GT(lines[i][0], lines[i - 1][0]);
    EXPECT_LE(lines.back()[0], 20000.0);
    // The curve is never written as ".txt"; the only ".txt" file allowed is the set's own
    // head.txt.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".txt")
        {
            EXPECT_EQ(entry.path().filename(), "head.txt");
        }

    const std::string json = fixture::readFile(out + ".report.json");
    // The JSON report records the mode, a band of 200 to 16000 Hz and a 12 dB limit, followed by
    // the curves.
    EXPECT_NE(json.find("\"equalization\": {\"mode\": \"diffuse\", \"bandHz\": [200, 16000], \"limitDb\": 12"),
              std::string::npos);
    for (const char* curveName : { "\"frequencyHz\": [20, ", "\"beforeDb\": [", "\"correctionDb\": [", "\"afterDb\": [" })
        EXPECT_NE(json.find(curveName), std::string::npos) << curveName;
    const std::string page = fixture::readFile(out + ".report.html");
    EXPECT_NE(page.find("<tr><th>Equalization</th><td>diffuse field: correction "), std::string::npos);
    EXPECT_NE(page.find("<h2 id=\"diffuse-field\">Diffuse-field equalisation</h2>"), std::string::npos);
    EXPECT_NE(page.find("class=\"field after\""), std::string::npos);

    // A conversion without equalisation removes the old curve and leaves equalisation out of the
    // report.
    convertSet(dir.file("head.sofa"), out, Treatment::minimumPhase, Equalization::none, true);
    EXPECT_FALSE(fixture::exists(curve));
    EXPECT_EQ(fixture::readFile(out + ".report.json").find("equalization"), std::string::npos);
}
