/*
 * Triangulates the measured directions by running Qhull on their unit vectors. Each facet is
 * turned anticlockwise from outside and given its circumcircle radius. Neighbours are then linked
 * across edges, the triangles around each measurement are indexed, triangles much wider than the
 * median are flagged as gaps, and a twin corner is found for each measurement that is off the
 * hull. locate walks between neighbours using holds, and findTwins relies on locate, so it runs
 * only after triangles, neighbours and the incident index exist.
 */
#include "convert/SphereTriangulation.h"

#include "convert/Median.h"

#include "dsp/pi.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace
{
double dot(const UnitVector& a, const UnitVector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

UnitVector cross(const UnitVector& a, const UnitVector& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

UnitVector minus(const UnitVector& a, const UnitVector& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}

// Qhull reports its failures (a flat input, above all) as text; nobody reads
// them here, and a worker's standard error is the file's error output.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// Qhull's messages go to the null device; when that cannot be opened, the caller falls back to
// stderr.
std::unique_ptr<std::FILE, FileCloser> quietQhullErrors()
{
#ifdef _WIN32
    return std::unique_ptr<std::FILE, FileCloser>(std::fopen("NUL", "w"));
#else
    return std::unique_ptr<std::FILE, FileCloser>(std::fopen("/dev/null", "w"));
#endif
}

// One Qhull run, freed on every path.
class Hull
{
public:
    // With ismalloc False, Qhull does not free the array but keeps pointing into it, and
    // qh_pointid later maps vertex pointers back to rows, so coordinates must outlive the reading
    // of the facets.
    explicit Hull(std::vector<coordT>& coordinates, std::FILE* errors)
    {
        // qh_zero resets the state and sets the error file before qh_new_qhull runs.
        qh_zero(&qh, errors);
        char options[] = "qhull Qt";  // every facet a triangle
        const int points = static_cast<int>(coordinates.size() / 3);
        // ok is set only when qh_new_qhull returns 0; a flat or degenerate set fails here and
        // yields no triangles.
        ok = qh_new_qhull(&qh, 3, points, coordinates.data(), False, options, nullptr, errors) == 0;
    }
    ~Hull()
    {
        int curlong = 0, totlong = 0;
        // Freeing with !qh_ALL leaves the short-memory pool, which qh_memfreeshort then releases;
        // both calls run even when the build failed.
        qh_freeqhull(&qh, !qh_ALL);
        qh_memfreeshort(&qh, &curlong, &totlong);
    }
    Hull(const Hull&) = delete;
    Hull& operator=(const Hull&) = delete;

    // The Qhull state is held inline, which is why copying is deleted.
    qhT qh {};
    bool ok = false;
};

// The triangles of the hull, each anticlockwise seen from outside, with the
// size of its circumscribed circle: the facet's plane cuts the unit sphere in it.
std::vector<SphereTriangle> hullTriangles(const std::vector<UnitVector>& points)
{
    std::vector<coordT> coordinates;
    coordinates.reserve(points.size() * 3);
    for (const UnitVector& p : points)
        coordinates.insert(coordinates.end(), { p.x, p.y, p.z });
    const auto errors = quietQhullErrors();
    Hull hull(coordinates, errors ? errors.get() : stderr);
    std::vector<SphereTriangle> triangles;
    if (!hull.ok)
        return triangles;
    // FORALLfacets expects variables named qh and facet. Each facet plane has normal·x + offset =
    // 0 with an outward unit normal, so -offset is its distance from the centre and acos(-offset)
    // is the circumcircle's angular radius; for example, offset -0.5 gives 60 degrees. Vertices
    // come in no fixed winding, so a corner order whose cross product points against the normal is
    // swapped.
    qhT* qh = &hull.qh;
    facetT* facet = nullptr;
    FORALLfacets
    {
        if (qh_setsize(qh, facet->vertices) != 3)
            continue;
        SphereTriangle t;
        for (int i = 0; i < 3; ++i)
        {
            const auto* vertex = static_cast<vertexT*>(facet->vertices->e[i].p);
            // The vertex's point pointer is turned back into its row in coordinates, which is the
            // measurement index.
            t.corner[static_cast<std::size_t>(i)] = qh_pointid(qh, vertex->point);
        }
        const UnitVector normal { facet->normal[0], facet->normal[1], facet->normal[2] };
        const UnitVector& a = points[static_cast<std::size_t>(t.corner[0])];
        const UnitVector& b = points[static_cast<std::size_t>(t.corner[1])];
        const UnitVector& c = points[static_cast<std::size_t>(t.corner[2])];
        if (dot(cross(minus(b, a), minus(c, a)), normal) < 0.0)
            std::swap(t.corner[1], t.corner[2]);
        t.radiusDegrees = std::acos(std::clamp(-facet->offset, -1.0, 1.0)) * 180.0 / kPi;
        triangles.push_back(t);
    }
    return triangles;
}

// Each triangle's neighbour across each edge: the one that runs the edge the
// other way. The directed edges sorted, each found by a binary search.
void linkNeighbours(std::vector<SphereTriangle>& triangles)
{
    // Packs a directed edge into one 64-bit key with its start in the high half, so sorting orders
    // edges by start, then end.
    const auto key = [](std::int32_t from, std::int32_t to) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 32) | static_cast<std::uint32_t>(to);
    };
    std::vector<std::pair<std::uint64_t, std::int32_t>> edges;
    edges.reserve(triangles.size() * 3);
    // Edge i runs from corner i+1 to corner i+2, the edge opposite corner i, matching
    // neighbour[i].
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (std::size_t i = 0; i < 3; ++i)
            edges.emplace_back(key(triangles[t].corner[(i + 1) % 3], triangles[t].corner[(i + 2) % 3]),
                               static_cast<std::int32_t>(t));
    std::sort(edges.begin(), edges.end());
    for (SphereTriangle& t : triangles)
        for (std::size_t i = 0; i < 3; ++i)
        {
            const std::uint64_t reverse = key(t.corner[(i + 2) % 3], t.corner[(i + 1) % 3]);
            // Pairing the key with -1 finds the first entry with that key, since triangle indices
            // are never negative; no match leaves -1, an open edge.
            const auto found = std::lower_bound(edges.begin(), edges.end(), std::make_pair(reverse, std::int32_t(-1)));
            t.neighbour[i] = found != edges.end() && found->first == reverse ? found->second : -1;
        }
}

// Below this a triple product is taken as zero: d lies on the edge.
constexpr double kOnEdge = 1e-12;
} // namespace

// Each volume is the triple product of d with two corners; for example, d at corner a gives
// volumes (V, 0, 0) and weights (1, 0, 0).
std::array<double, 3> rayWeights(const UnitVector& a, const UnitVector& b, const UnitVector& c, const UnitVector& d)
{
    const std::array<double, 3> volume { dot(d, cross(b, c)), dot(d, cross(c, a)), dot(d, cross(a, b)) };
    const double sum = volume[0] + volume[1] + volume[2];
    // A sum that is not positive, including NaN, means d faces away or the triangle is degenerate:
    // all zeros, which locate treats as no hit.
    if (!(sum > 0.0))
        return { 0.0, 0.0, 0.0 };
    return { volume[0] / sum, volume[1] / sum, volume[2] / sum };
}

// incidentStart holds one more entry than there are points, so around(m) yields an empty range for
// every m when no triangles are built.
SphereTriangulation::SphereTriangulation(const std::vector<UnitVector>& directions)
    : points(directions), incidentStart(directions.size() + 1, 0)
{
    if (points.size() < 4)
        return;
    triangles = hullTriangles(points);
    linkNeighbours(triangles);
    std::vector<double> radii;
    radii.reserve(triangles.size());
    for (const SphereTriangle& t : triangles)
    {
        // Each triangle adds one to slot m+1 for each corner; the prefix sum below turns these
        // counts into start offsets, so counts 3 and 2 give starts 0, 3, 5.
        radii.push_back(t.radiusDegrees);
        for (std::int32_t m : t.corner)
            ++incidentStart[static_cast<std::size_t>(m) + 1];
    }
    for (std::size_t m = 0; m < points.size(); ++m)
        incidentStart[m + 1] += incidentStart[m];
    incident.resize(triangles.size() * 3);
    // filled starts at each measurement's offset and advances as slots are written, so each range
    // lists its triangles in index order.
    std::vector<std::int32_t> filled(incidentStart.begin(), incidentStart.end() - 1);
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (std::int32_t m : triangles[t].corner)
            incident[static_cast<std::size_t>(filled[static_cast<std::size_t>(m)]++)] = static_cast<std::int32_t>(t);
    // For example, a median radius of 2 degrees gives 4, which is raised to the 5-degree floor,
    // while a median of 10 gives 20.
    gapRadius = std::max(kGapFactor * median(radii), kSmallestGapDegrees);
    for (SphereTriangle& t : triangles)
        t.gap = t.radiusDegrees > gapRadius;
    findTwins();
}

void SphereTriangulation::findTwins()
{
    twin.assign(points.size(), -1);
    for (std::size_t m = 0; m < points.size(); ++m)
    {
        // Only measurements that are a corner of no triangle are given a twin.
        if (!around(static_cast<std::int32_t>(m)).empty())
            continue;
        // A start of -1 makes the walk begin at triangle 0.
        const SphereLocation at = locate(points[m], -1);
        if (at.triangle < 0)
            continue;
        // The corner with the largest weight is taken as the one the direction coincides with.
        const auto heaviest = std::max_element(at.weight.begin(), at.weight.end()) - at.weight.begin();
        twin[m] = triangles[static_cast<std::size_t>(at.triangle)].corner[static_cast<std::size_t>(heaviest)];
    }
}

SphereTriangulation::Triangles SphereTriangulation::around(std::int32_t m) const
{
    // Returns a pointer pair into the shared incident array, valid while the triangulation lives.
    const std::int32_t* all = incident.data();
    return { all + incidentStart[static_cast<std::size_t>(m)], all + incidentStart[static_cast<std::size_t>(m) + 1] };
}

// side is negative when d lies beyond the edge seen from outside; the neighbour across the most
// negative edge becomes across, the walk's next step. Sides within kOnEdge count as inside, so a
// point on an edge is held, and the result is true only when no edge has d beyond it.
bool SphereTriangulation::holds(const SphereTriangle& t, const UnitVector& d, std::int32_t& across) const
{
    double lowest = 0.0;
    across = -1;
    for (std::size_t i = 0; i < 3; ++i)
    {
        const UnitVector& from = points[static_cast<std::size_t>(t.corner[(i + 1) % 3])];
        const UnitVector& to = points[static_cast<std::size_t>(t.corner[(i + 2) % 3])];
        const double side = dot(d, cross(from, to));
        if (side < -kOnEdge && side < lowest)
        {
            lowest = side;
            across = t.neighbour[i];
        }
    }
    return lowest == 0.0;
}

SphereLocation SphereTriangulation::locate(const UnitVector& d, std::int32_t start) const
{
    SphereLocation found;
    if (triangles.empty())
        return found;
    const auto tryTriangle = [&](std::int32_t index, std::int32_t& across) {
        const SphereTriangle& t = triangles[static_cast<std::size_t>(index)];
        if (!holds(t, d, across))
            return false;
        const auto w = rayWeights(points[static_cast<std::size_t>(t.corner[0])],
                                  points[static_cast<std::size_t>(t.corner[1])],
                                  points[static_cast<std::size_t>(t.corner[2])], d);
        if (w[0] + w[1] + w[2] == 0.0)
            return false;  // a triangle of no area: d lies on its edge, in a neighbour too
        found.triangle = index;
        for (std::size_t i = 0; i < 3; ++i)
            found.weight[i] = std::max(w[i], 0.0);
        const double sum = found.weight[0] + found.weight[1] + found.weight[2];
        for (double& w : found.weight)
            w /= sum;
        return true;
    };
    // A walk towards d, each step across the edge d lies beyond; on a
    // Delaunay triangulation it ends in a few steps. Rounding can make it
    // circle: after as many steps as there are triangles every one is tried.
    std::int32_t current = start >= 0 && !around(start).empty() ? around(start).front() : 0;
    std::int32_t across = -1;
    // The walk stops at an open edge (across -1) or after as many steps as there are triangles;
    // the scan that follows tries every triangle in index order.
    for (std::size_t step = 0; step < triangles.size() && current >= 0; ++step)
    {
        if (tryTriangle(current, across))
            return found;
        current = across;
    }
    for (std::size_t t = 0; t < triangles.size(); ++t)
        if (tryTriangle(static_cast<std::int32_t>(t), across))
            return found;
    // Here triangle stays -1: no triangle holds d.
    return found;
}
