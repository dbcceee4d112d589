/*
 * Tests SphereTriangulation on unit directions: the ray weights within one triangle, an
 * octahedron, input too small or flat to triangulate, repeated directions, and triangles that span
 * an uncovered cap. Directions come from a Fibonacci lattice between two elevations or from
 * normalised Gaussian triples. expectOnRay is the shared check: the triangle that locate reports,
 * together with its three weights, must rebuild the queried direction. locate takes a direction
 * and a starting index and returns a triangle index, which is -1 when there are no triangles.
 */
#include "convert/SphereTriangulation.h"
#include "dsp/pi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
UnitVector direction(double elevation, double azimuth)
{
    return unitVector(elevation, azimuth, 1.0);
}

// n directions spread evenly (a Fibonacci lattice) between two elevations.
std::vector<UnitVector> lattice(std::size_t n, double lowest = -90.0, double highest = 90.0)
{
    std::vector<UnitVector> points;
    const double zLow = std::sin(lowest * kPi / 180.0), zHigh = std::sin(highest * kPi / 180.0);
    for (std::size_t i = 0; i < n; ++i)
    {
        // z runs evenly through sin(elevation), offset by half a step, so each point holds an
        // equal band of area. For n = 2 over the whole sphere the values are -0.5 and 0.5.
        const double z = zLow + (zHigh - zLow) * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        // Each point turns by a fixed step of about 137.5 degrees, so successive azimuths never
        // line up.
        const double az = std::fmod(static_cast<double>(i) * 137.50776405003785, 360.0);
        points.push_back(direction(std::asin(z) * 180.0 / kPi, az));
    }
    return points;
}

UnitVector randomDirection(std::mt19937& random)
{
    std::normal_distribution<double> normal;
    // Three independent normal values, scaled to length 1, give a direction that is uniform over
    // the sphere.
    UnitVector v { normal(random), normal(random), normal(random) };
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return { v.x / length, v.y / length, v.z / length };
}

// The located weights rebuild a point on d's ray, inside the triangle.
void expectOnRay(const SphereTriangulation& t, const std::vector<UnitVector>& points, const UnitVector& d,
                 const SphereLocation& at)
{
    // In a void helper, a failed ASSERT ends only this call.
    ASSERT_GE(at.triangle, 0);
    const SphereTriangle& tri = t.all()[static_cast<std::size_t>(at.triangle)];
    UnitVector p;
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_GE(at.weight[i], 0.0);
        sum += at.weight[i];
        // The corner indices point into points, so points must be the same vector the
        // triangulation was built from.
        const UnitVector& c = points[static_cast<std::size_t>(tri.corner[i])];
        p.x += at.weight[i] * c.x;
        p.y += at.weight[i] * c.y;
        p.z += at.weight[i] * c.z;
    }
    // The weighted point lies inside the sphere and not on it. It is normalised before the
    // comparison, so the check is that it lies on d's ray.
    EXPECT_NEAR(sum, 1.0, 1e-12);
    const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    EXPECT_NEAR(p.x / length, d.x, 1e-9);
    EXPECT_NEAR(p.y / length, d.y, 1e-9);
    EXPECT_NEAR(p.z / length, d.z, 1e-9);
}
} // namespace

TEST(SphereTriangulation, WeightsOnKnownTriangles)
{
    const UnitVector a { 1, 0, 0 }, b { 0, 1, 0 }, c { 0, 0, 1 };
    struct Case
    {
        UnitVector d;
        std::array<double, 3> weights;
    };
    const double third = 1.0 / 3.0, r = 1.0 / std::sqrt(2.0);
    // The expected weights are d's coordinates in the basis a, b, c, scaled to sum to 1. The
    // middle of an edge, (r, r, 0), gives 0.5 and 0.5. The outside case already sums to 0.2 - 0.4
    // + 1.2 = 1, and b's negative weight puts it past the edge opposite b.
    for (const Case& k : { Case { a, { 1, 0, 0 } }, Case { c, { 0, 0, 1 } },
                           Case { { 1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0) }, { third, third, third } },
                           Case { { r, r, 0 }, { 0.5, 0.5, 0 } },              // the middle of an edge
                           Case { { 0.2, -0.4, 1.2 }, { 0.2, -0.4, 1.2 } } })   // outside, across the edge opposite b
    {
        const auto w = rayWeights(a, b, c, k.d);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(w[i], k.weights[i], 1e-12) << i;
    }
}

TEST(SphereTriangulation, OctahedronHasEightEqualTriangles)
{
    const std::vector<UnitVector> points { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
    const SphereTriangulation t(points);
    ASSERT_EQ(t.all().size(), 8u);
    for (const SphereTriangle& tri : t.all())
    {
        // Each face has axis unit vectors as corners and its centre along (1,1,1)/sqrt 3. Its
        // angular radius is therefore acos(1/sqrt 3), about 54.7 degrees.
        EXPECT_NEAR(tri.radiusDegrees, std::acos(1 / std::sqrt(3.0)) * 180 / kPi, 1e-9);
        EXPECT_FALSE(tri.gap);
        // On the closed octahedron every edge has a neighbouring triangle.
        for (std::int32_t n : tri.neighbour)
            EXPECT_GE(n, 0);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i)
    {
        const UnitVector d = randomDirection(random);
        // The starting index cycles through all six directions.
        expectOnRay(t, points, d, t.locate(d, i % 6));
    }
}

TEST(SphereTriangulation, FewOrFlatDirectionsGiveNone)
{
    std::vector<UnitVector> ring;
    for (int a = 0; a < 72; ++a)
        ring.push_back(direction(10.0, a * 5.0));
    // 72 directions at one elevation all lie on a single circle, so they give no triangles. Three
    // directions give none either.
    EXPECT_TRUE(SphereTriangulation(ring).empty());
    EXPECT_TRUE(SphereTriangulation({ direction(0, 0), direction(0, 90), direction(90, 0) }).empty());
    // locate on an empty triangulation reports triangle -1.
    EXPECT_EQ(SphereTriangulation(ring).locate(direction(0, 0), 0).triangle, -1);
}

// Repeated and nearly repeated directions (measured sets hold both) leave a
// sound triangulation: every direction found, by the walk from any start.
TEST(SphereTriangulation, CoincidentDirectionsAndWalksFromAnywhere)
{
    std::vector<UnitVector> points = lattice(300);
    for (std::size_t i = 0; i < 40; ++i)
    {
        // Every seventh lattice point is added again. Even copies are exact; odd copies move 1e-10
        // in x and are not renormalised.
        UnitVector p = points[i * 7];
        if (i % 2 == 1)
            p.x += 1e-10;
        points.push_back(p);
    }
    const SphereTriangulation t(points);
    ASSERT_FALSE(t.empty());
    std::mt19937 random(11);
    // Starts are drawn over every index, duplicates included.
    std::uniform_int_distribution<std::int32_t> start(0, static_cast<std::int32_t>(points.size()) - 1);
    for (int i = 0; i < 2000; ++i)
    {
        const UnitVector d = randomDirection(random);
        const SphereLocation at = t.locate(d, start(random));
        expectOnRay(t, points, d, at);
        // The lattice covers the whole sphere, so no query falls in a gap.
        EXPECT_FALSE(t.all()[static_cast<std::size_t>(at.triangle)].gap);
    }
}

// A set that stops at -40 degrees: what lies below is held by triangles
// that span the hole, which are gaps; none above is.
TEST(SphereTriangulation, TrianglesSpanningAHoleAreGaps)
{
    // The lowest lattice point sits just above -40 degrees. Queries at -55 degrees and below lie
    // beyond it and must land in gaps, and queries at -30 degrees and above must not.
    const std::vector<UnitVector> points = lattice(800, -40.0, 90.0);
    const SphereTriangulation t(points);
    for (double el : { -90.0, -70.0, -55.0 })
        for (double az = 0; az < 360; az += 15)
        {
            const SphereLocation at = t.locate(direction(el, az), 0);
            ASSERT_GE(at.triangle, 0);
            EXPECT_TRUE(t.all()[static_cast<std::size_t>(at.triangle)].gap) << el << " " << az;
        }
    for (double el : { -30.0, 0.0, 45.0, 89.0 })
        for (double az = 0; az < 360; az += 15)
        {
            const SphereLocation at = t.locate(direction(el, az), 0);
            ASSERT_GE(at.triangle, 0);
            EXPECT_FALSE(t.all()[static_cast<std::size_t>(at.triangle)].gap) << el << " " << az;
        }
}
