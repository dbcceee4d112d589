#pragma once

// The measured directions triangulated on the sphere: the convex hull of their
// unit vectors (Qhull), which is their spherical Delaunay triangulation.
// Coincident and nearly coincident directions take part once (the hull keeps
// one of them as its corner). Triangles too wide for the set's density are
// gaps: nothing inside them was measured.

#include "convert/TargetGrid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SphereTriangle
{
    std::array<std::int32_t, 3> corner {};  // measurement indices, anticlockwise seen from outside
    std::array<std::int32_t, 3> neighbour { -1, -1, -1 };  // across the edge opposite each corner
    double radiusDegrees = 0.0;  // of its circumscribed circle on the sphere: its size
    bool gap = false;
};

// Where a direction lies: the triangle holding it and the weights of its
// corners (each >= 0, summing to 1).
struct SphereLocation
{
    std::int32_t triangle = -1;  // -1: in no triangle
    std::array<double, 3> weight {};
};

class SphereTriangulation
{
public:
    // Triangles this much wider than the set's median one (and wider than
    // kSmallestGapDegrees) are gaps: the set's density changes smoothly, a
    // hole in the measurement does not.
    static constexpr double kGapFactor = 2.0;
    static constexpr double kSmallestGapDegrees = 5.0;

    // Fewer than four directions, or all on one plane (a single ring): no
    // triangles (empty()).
    explicit SphereTriangulation(const std::vector<UnitVector>& directions);

    bool empty() const { return triangles.empty(); }
    const std::vector<SphereTriangle>& all() const { return triangles; }
    // Size beyond which a triangle is a gap.
    double gapRadiusDegrees() const { return gapRadius; }

    // The triangle holding d, walking from a triangle at corner start (the
    // measurement nearest d is a good start), and d's weights in it.
    SphereLocation locate(const UnitVector& d, std::int32_t start) const;

    // The triangles with measurement m as a corner (none for a measurement
    // that coincides with another, or lies off the hull).
    struct Triangles
    {
        const std::int32_t* first;
        const std::int32_t* last;
        const std::int32_t* begin() const { return first; }
        const std::int32_t* end() const { return last; }
        bool empty() const { return first == last; }
        std::int32_t front() const { return *first; }
    };
    Triangles around(std::int32_t m) const;

    // The corner a direction without triangles coincides with (the corner
    // of the triangle holding it that weighs most there); -1 for a corner,
    // and for a direction in no triangle.
    std::int32_t twinOf(std::int32_t m) const { return twin[static_cast<std::size_t>(m)]; }

private:
    void findTwins();
    bool holds(const SphereTriangle& t, const UnitVector& d, std::int32_t& across) const;

    std::vector<UnitVector> points;
    std::vector<SphereTriangle> triangles;
    // The triangles around each measurement m: incident[incidentStart[m]]
    // up to incident[incidentStart[m + 1]], one array for all.
    std::vector<std::int32_t> incidentStart;
    std::vector<std::int32_t> incident;
    std::vector<std::int32_t> twin;  // per measurement, see twinOf
    double gapRadius = 0.0;
};

// The planar barycentric weights of d in the flat triangle (a, b, c), taken
// where d's ray from the centre meets its plane: each corner's weight is the
// volume spanned by d and the other two corners, the three normalised to sum
// 1. Negative weights mean d lies outside across the opposite edge.
std::array<double, 3> rayWeights(const UnitVector& a, const UnitVector& b, const UnitVector& c, const UnitVector& d);
