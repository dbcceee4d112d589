#include "convert/SolidAngles.h"

#include "convert/Median.h"

#include "convert/SphereTriangulation.h"
#include "dsp/pi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double kSphere = 4.0 * kPi;

double tripleProduct(const UnitVector& a, const UnitVector& b, const UnitVector& c)
{
    return a.x * (b.y * c.z - b.z * c.y) + a.y * (b.z * c.x - b.x * c.z) + a.z * (b.x * c.y - b.y * c.x);
}

double inner(const UnitVector& a, const UnitVector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

UnitVector unit(const UnitVector& v)
{
    const double length = std::sqrt(inner(v, v));
    return length > 0.0 ? UnitVector { v.x / length, v.y / length, v.z / length } : v;
}

// The point a share t of the way along the chord from p to q, back on the sphere.
UnitVector along(const UnitVector& p, const UnitVector& q, double t)
{
    return unit(UnitVector { p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t });
}

double elevationOf(const UnitVector& v)
{
    return std::asin(std::clamp(v.z, -1.0, 1.0)) * 180.0 / kPi;
}

// The area of the spherical triangle (a, b, c), negative when its corners
// run clockwise seen from outside.
double signedArea(const UnitVector& a, const UnitVector& b, const UnitVector& c)
{
    // Van Oosterom and Strackee.
    return 2.0 * std::atan2(tripleProduct(a, b, c), 1.0 + inner(a, b) + inner(b, c) + inner(c, a));
}

struct Pieces
{
    std::array<double, 3> voronoi;  // exact, some perhaps negative
    std::array<double, 3> mixed;    // none negative
};

// The shares of the triangle (a, b, c, anticlockwise) that fall to each
// corner. Voronoi: the parts of the corners' cells within it, split at the
// circumcentre and the edges' midpoints; a piece beyond the triangle (the
// circumcentre of an obtuse triangle lies across its long edge) counts
// negative, and summed over all the triangles round a corner the pieces make
// its cell exactly. Mixed: for an obtuse triangle, half to the corner at the
// obtuse angle and a quarter to each other instead.
Pieces cornerPieces(const UnitVector& a, const UnitVector& b, const UnitVector& c)
{
    const UnitVector ab { b.x - a.x, b.y - a.y, b.z - a.z }, ac { c.x - a.x, c.y - a.y, c.z - a.z };
    const UnitVector centre = unit({ ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x });
    const UnitVector mab = along(a, b, 0.5), mbc = along(b, c, 0.5), mca = along(c, a, 0.5);
    Pieces p;
    p.voronoi = { signedArea(a, mab, centre) + signedArea(a, centre, mca),
                  signedArea(b, mbc, centre) + signedArea(b, centre, mab),
                  signedArea(c, mca, centre) + signedArea(c, centre, mbc) };
    p.mixed = p.voronoi;
    const std::array<double, 3> at = rayWeights(a, b, c, centre);
    for (std::size_t i = 0; i < 3; ++i)
        if (at[i] < 0.0)  // obtuse at corner i
        {
            const double area = signedArea(a, b, c);
            p.mixed = { area / 4.0, area / 4.0, area / 4.0 };
            p.mixed[i] = area / 2.0;
        }
    return p;
}

// The lowest and highest elevation over the triangles marked gaps: their
// corners, points along their edges, and a pole one of them holds.
void gapElevations(const SphereTriangulation& t, const std::vector<bool>& gap, const std::vector<UnitVector>& d,
                   SolidAngles& out)
{
    constexpr int kEdgeSteps = 16;
    out.gapLowest = 90.0;
    out.gapHighest = -90.0;
    for (std::size_t i = 0; i < t.all().size(); ++i)
    {
        const SphereTriangle& tri = t.all()[i];
        if (!gap[i])
            continue;
        for (std::size_t i = 0; i < 3; ++i)
        {
            const UnitVector& p = d[static_cast<std::size_t>(tri.corner[i])];
            const UnitVector& q = d[static_cast<std::size_t>(tri.corner[(i + 1) % 3])];
            for (int s = 0; s < kEdgeSteps; ++s)
            {
                const double el = elevationOf(along(p, q, static_cast<double>(s) / kEdgeSteps));
                out.gapLowest = std::min(out.gapLowest, el);
                out.gapHighest = std::max(out.gapHighest, el);
            }
        }
        const UnitVector& a = d[static_cast<std::size_t>(tri.corner[0])];
        const UnitVector& b = d[static_cast<std::size_t>(tri.corner[1])];
        const UnitVector& c = d[static_cast<std::size_t>(tri.corner[2])];
        for (double pole : { -1.0, 1.0 })
        {
            const std::array<double, 3> w = rayWeights(a, b, c, UnitVector { 0.0, 0.0, pole });
            if (w[0] >= 0.0 && w[1] >= 0.0 && w[2] >= 0.0 && w[0] + w[1] + w[2] > 0.0)
                (pole < 0.0 ? out.gapLowest : out.gapHighest) = pole * 90.0;
        }
    }
}

// Repeated directions (no triangles of their own) share the cell of the
// corner they coincide with.
// (A direction the walk does not find, which a sound hull never has, gets
// the typical cell.)
void shareWithTwins(const SphereTriangulation& t, const std::vector<UnitVector>& d, double typical,
                    std::vector<double>& weight)
{
    std::vector<std::int32_t> twin(d.size(), -1);
    std::vector<std::size_t> sharing(d.size(), 1);
    for (std::size_t m = 0; m < d.size(); ++m)
    {
        if (!t.around(static_cast<std::int32_t>(m)).empty())
            continue;
        twin[m] = t.twinOf(static_cast<std::int32_t>(m));
        if (twin[m] < 0)
        {
            weight[m] = typical;
            continue;
        }
        ++sharing[static_cast<std::size_t>(twin[m])];
    }
    for (std::size_t m = 0; m < d.size(); ++m)
        if (twin[m] < 0)
            weight[m] /= static_cast<double>(sharing[m]);
    for (std::size_t m = 0; m < d.size(); ++m)
        if (twin[m] >= 0)
            weight[m] = weight[static_cast<std::size_t>(twin[m])];
}

double degreesBetween(const UnitVector& a, const UnitVector& b)
{
    return std::acos(std::clamp(inner(a, b), -1.0, 1.0)) * 180.0 / kPi;
}

// The triangulation's gaps (triangles much wider than the set's median) that
// are also much wider than the spacing at their corners, each corner's
// shortest edge: a hole in the measurement rather than a region measured
// sparsely (a set of very uneven density has many triangles far wider than
// its median, whose corners lie as far apart).
std::vector<bool> holes(const SphereTriangulation& t, const std::vector<UnitVector>& d)
{
    std::vector<double> shortest(d.size(), 180.0);
    for (const SphereTriangle& tri : t.all())
        for (std::size_t i = 0; i < 3; ++i)
        {
            const auto a = static_cast<std::size_t>(tri.corner[i]), b = static_cast<std::size_t>(tri.corner[(i + 1) % 3]);
            const double edge = degreesBetween(d[a], d[b]);
            shortest[a] = std::min(shortest[a], edge);
            shortest[b] = std::min(shortest[b], edge);
        }
    std::vector<bool> hole;
    for (const SphereTriangle& tri : t.all())
    {
        double spacing = 0.0;
        for (std::int32_t corner : tri.corner)
            spacing = std::max(spacing, shortest[static_cast<std::size_t>(corner)]);
        hole.push_back(tri.gap && tri.radiusDegrees > SphereTriangulation::kGapFactor * spacing);
    }
    return hole;
}

// The angle of the triangle (a, b, c) at a.
double cornerAngle(const UnitVector& a, const UnitVector& b, const UnitVector& c)
{
    const UnitVector tb { b.x - inner(a, b) * a.x, b.y - inner(a, b) * a.y, b.z - inner(a, b) * a.z };
    const UnitVector tc { c.x - inner(a, c) * a.x, c.y - inner(a, c) * a.y, c.z - inner(a, c) * a.z };
    return std::acos(std::clamp(inner(unit(tb), unit(tc)), -1.0, 1.0));
}

SolidAngles fromTriangles(const SphereTriangulation& t, const std::vector<UnitVector>& d)
{
    SolidAngles out;
    const std::vector<bool> hole = holes(t, d);
    std::vector<double> voronoi(d.size(), 0.0), mixed(d.size(), 0.0), around(d.size(), 0.0);
    std::vector<bool> nearHole(d.size(), false);
    bool anyHole = false;
    for (std::size_t i = 0; i < t.all().size(); ++i)
    {
        const SphereTriangle& tri = t.all()[i];
        anyHole = anyHole || hole[i];
        for (std::int32_t corner : tri.corner)
            nearHole[static_cast<std::size_t>(corner)] = nearHole[static_cast<std::size_t>(corner)] || hole[i];
        if (hole[i])
            continue;
        std::array<UnitVector, 3> p;
        for (std::size_t j = 0; j < 3; ++j)
            p[j] = d[static_cast<std::size_t>(tri.corner[j])];
        const Pieces pieces = cornerPieces(p[0], p[1], p[2]);
        for (std::size_t j = 0; j < 3; ++j)
        {
            const auto m = static_cast<std::size_t>(tri.corner[j]);
            voronoi[m] += pieces.voronoi[j];
            mixed[m] += pieces.mixed[j];
            around[m] += cornerAngle(p[j], p[(j + 1) % 3], p[(j + 2) % 3]);
        }
    }
    // Exact cells inside. At a hole's edge, where a cell is cut, the mixed
    // pieces (which cannot sum below zero), reaching as far into the hole as
    // out of it: twice the part outside for a straight edge, less where the
    // hole takes a narrower angle round the corner.
    std::vector<double>& weight = out.weight;
    weight.resize(d.size());
    for (std::size_t m = 0; m < d.size(); ++m)
        weight[m] = !nearHole[m] && voronoi[m] > 0.0 ? voronoi[m]
                                                     : mixed[m] * 2.0 * kPi / std::max(around[m], kPi);
    std::vector<double> cells;
    for (std::size_t m = 0; m < d.size(); ++m)
        if (weight[m] > 0.0)
            cells.push_back(weight[m]);
    const double typical = median(cells);
    for (std::size_t m = 0; m < d.size(); ++m)
        if (!(weight[m] > 0.0) && !t.around(static_cast<std::int32_t>(m)).empty())
            weight[m] = typical;  // every triangle of it a hole: it stands alone
    double covered = 0.0;
    for (double w : weight)
        covered += w;
    shareWithTwins(t, d, typical, weight);
    if (anyHole)
    {
        out.coveredShare = std::min(covered / kSphere, 1.0);
        gapElevations(t, hole, d, out);
    }
    return out;
}

// Half the angle to each neighbour along the ring the directions lie on.
SolidAngles alongRing(const std::vector<UnitVector>& d)
{
    SolidAngles out;
    out.ring = true;
    out.weight.assign(d.size(), 1.0);
    // The ring's axis: the normal of the widest triangle of its points.
    std::size_t far = 0;
    for (std::size_t m = 0; m < d.size(); ++m)
        if (inner(d[m], d[0]) < inner(d[far], d[0]))
            far = m;
    UnitVector axis;
    double widest = 0.0;
    for (std::size_t m = 0; m < d.size(); ++m)
    {
        const UnitVector u { d[far].x - d[0].x, d[far].y - d[0].y, d[far].z - d[0].z };
        const UnitVector v { d[m].x - d[0].x, d[m].y - d[0].y, d[m].z - d[0].z };
        const UnitVector n { u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x };
        if (inner(n, n) > widest)
            widest = inner(n, n), axis = n;
    }
    if (widest <= 0.0)  // one or two distinct directions: all alike
        return out;
    axis = unit(axis);
    const double height = inner(d[0], axis);  // the same for every point of the ring
    const UnitVector first = unit(UnitVector { d[0].x - height * axis.x, d[0].y - height * axis.y,
                                               d[0].z - height * axis.z });
    const UnitVector second { axis.y * first.z - axis.z * first.y, axis.z * first.x - axis.x * first.z,
                              axis.x * first.y - axis.y * first.x };
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t m = 0; m < d.size(); ++m)
        order.emplace_back(std::atan2(inner(d[m], second), inner(d[m], first)), m);
    std::sort(order.begin(), order.end());
    const std::size_t n = order.size();
    std::vector<double> step(n);  // from each to the next, round the ring
    for (std::size_t i = 0; i < n; ++i)
        step[i] = i + 1 < n ? order[i + 1].first - order[i].first : order[0].first + 2.0 * kPi - order[i].first;
    const double typical = median(step);
    for (double& s : step)
        if (s > SphereTriangulation::kGapFactor * typical)
            s = typical;
    for (std::size_t i = 0; i < n; ++i)
        out.weight[order[i].second] = (step[i] + step[(i + n - 1) % n]) / 2.0;
    return out;
}
} // namespace

double sphericalTriangleArea(const UnitVector& a, const UnitVector& b, const UnitVector& c)
{
    return std::fabs(signedArea(a, b, c));
}

SolidAngles solidAngles(const std::vector<UnitVector>& directions)
{
    return solidAngles(SphereTriangulation(directions), directions);
}

SolidAngles solidAngles(const SphereTriangulation& triangulation, const std::vector<UnitVector>& directions)
{
    if (directions.empty())
        return {};
    SolidAngles out = triangulation.empty() ? alongRing(directions) : fromTriangles(triangulation, directions);
    double sum = 0.0;
    for (double w : out.weight)
        sum += w;
    for (double& w : out.weight)
        w = sum > 0.0 ? w * kSphere / sum : kSphere / static_cast<double>(out.weight.size());
    return out;
}
