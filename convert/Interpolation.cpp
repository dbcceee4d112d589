#include "convert/Interpolation.h"

#include "convert/SharedWork.h"

#include <algorithm>

namespace
{
double distanceSquared(const UnitVector& a, const UnitVector& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The measured directions left out in turn: all, or every step-th of a large set.
std::vector<std::int32_t> chooseProbes(std::size_t M)
{
    const std::size_t step = M <= kLeaveOneOutAll ? 1 : M / kLeaveOneOutSample;
    std::vector<std::int32_t> probes;
    for (std::size_t m = 0; m < M; m += step)
        probes.push_back(static_cast<std::int32_t>(m));
    return probes;
}

Blend cornersOf(const SphereTriangle& triangle, const SphereLocation& at)
{
    Blend b;
    b.count = 3;
    for (std::size_t i = 0; i < 3; ++i)
    {
        b.measurement[i] = triangle.corner[i];
        b.weight[i] = at.weight[i];
    }
    return b;
}

// What predicts each probe when it is left out. The triangulation without a
// direction m differs from the whole only inside the triangles around m, whose
// outer corners are m's neighbours: leaving out at once several directions of
// which none neighbours another gives each the triangle it would get alone.
// So the probes are coloured, no two neighbours alike (a few colours), and
// each colour's probes are left out of one triangulation. Where the whole
// triangulation has a gap at m, m is predicted by its nearest other, as a
// target there would be.
class LeaveOneOut
{
public:
    LeaveOneOut(const SphereTriangulation& whole, const std::vector<UnitVector>& measured)
        : whole(whole), measured(measured), twins(measured.size())
    {
        for (std::size_t m = 0; m < measured.size(); ++m)
        {
            const std::int32_t twin = whole.twinOf(static_cast<std::int32_t>(m));
            if (twin < 0)
                continue;
            twins[static_cast<std::size_t>(twin)].push_back(static_cast<std::int32_t>(m));
            twins[m].push_back(twin);
        }
    }

    // Each probe's neighbours, its nearest other (its blend until
    // predicted) and whether it borders a gap; returns the probes (indices
    // into probes) by colour.
    std::vector<std::vector<std::size_t>> prepare(const std::vector<std::int32_t>& probes, std::vector<Blend>& blends,
                                                  std::vector<std::int32_t>& nearest,
                                                  std::vector<std::uint8_t>& bordersGap,
                                                  std::vector<std::vector<std::int32_t>>& neighbours) const
    {
        blends.resize(probes.size());
        nearest.resize(probes.size());
        bordersGap.assign(probes.size(), 0);
        neighbours.resize(probes.size());
        std::vector<std::int32_t> colour(measured.size(), -1);
        std::vector<std::vector<std::size_t>> byColour;
        for (std::size_t i = 0; i < probes.size(); ++i)
        {
            const std::int32_t m = probes[i];
            bool gap = false;
            const std::vector<std::int32_t>& others = neighbours[i] = neighboursOf(m, gap);
            bordersGap[i] = gap;
            nearest[i] = others.empty() ? m : nearestOf(measured[static_cast<std::size_t>(m)], others);
            blends[i] = Blend::single(nearest[i]);
            std::int32_t c = 0;
            while (std::any_of(others.begin(), others.end(), [&](std::int32_t o) { return colour[o] == c; }))
                ++c;
            colour[static_cast<std::size_t>(m)] = c;
            if (byColour.size() <= static_cast<std::size_t>(c))
                byColour.resize(static_cast<std::size_t>(c) + 1);
            byColour[static_cast<std::size_t>(c)].push_back(i);
        }
        return byColour;
    }

private:
    // m's neighbours in the whole triangulation and the directions that
    // coincide with it; gap tells whether a triangle around m is a gap.
    std::vector<std::int32_t> neighboursOf(std::int32_t m, bool& gap) const
    {
        std::vector<std::int32_t> others = twins[static_cast<std::size_t>(m)];
        gap = false;
        for (std::int32_t index : whole.around(m))
        {
            const SphereTriangle& t = whole.all()[static_cast<std::size_t>(index)];
            gap = gap || t.gap;
            for (std::int32_t corner : t.corner)
                if (corner != m && std::find(others.begin(), others.end(), corner) == others.end())
                    others.push_back(corner);
        }
        if (others.size() == twins[static_cast<std::size_t>(m)].size())  // no corner: as a twin would be
        {
            const SphereLocation at = whole.locate(measured[static_cast<std::size_t>(m)], m);
            if (at.triangle >= 0)
            {
                const SphereTriangle& t = whole.all()[static_cast<std::size_t>(at.triangle)];
                gap = gap || t.gap;
                others.insert(others.end(), t.corner.begin(), t.corner.end());
                others.erase(std::remove(others.begin(), others.end(), m), others.end());
            }
        }
        return others;
    }

    std::int32_t nearestOf(const UnitVector& d, const std::vector<std::int32_t>& candidates) const
    {
        std::int32_t best = candidates.front();
        double bestDistance = distanceSquared(d, measured[static_cast<std::size_t>(best)]);
        for (std::int32_t c : candidates)
        {
            const double distance = distanceSquared(d, measured[static_cast<std::size_t>(c)]);
            if (distance < bestDistance)
            {
                best = c;
                bestDistance = distance;
            }
        }
        return best;
    }

    const SphereTriangulation& whole;
    const std::vector<UnitVector>& measured;
    std::vector<std::vector<std::int32_t>> twins;  // per direction: those that coincide with it
};

// The probes of group (no two neighbours) located in the triangulation of
// every other direction.
void predictWithout(const std::vector<UnitVector>& measured, const std::vector<std::int32_t>& probes,
                    const std::vector<std::size_t>& group, const std::vector<std::uint8_t>& bordersGap,
                    std::vector<Blend>& blends, const std::vector<std::int32_t>& nearest)
{
    std::vector<std::uint8_t> left(measured.size(), 0);
    for (std::size_t i : group)
        left[static_cast<std::size_t>(probes[i])] = 1;
    std::vector<UnitVector> points;
    std::vector<std::int32_t> original, index(measured.size(), -1);
    for (std::size_t m = 0; m < measured.size(); ++m)
        if (!left[m])
        {
            index[m] = static_cast<std::int32_t>(points.size());
            points.push_back(measured[m]);
            original.push_back(static_cast<std::int32_t>(m));
        }
    const SphereTriangulation rest(points);
    for (std::size_t i : group)
    {
        if (bordersGap[i] || rest.empty())
            continue;
        const SphereLocation at = rest.locate(measured[static_cast<std::size_t>(probes[i])],
                                              index[static_cast<std::size_t>(nearest[i])]);
        if (at.triangle < 0)
            continue;
        blends[i] = cornersOf(rest.all()[static_cast<std::size_t>(at.triangle)], at);
        for (std::int32_t& corner : blends[i].measurement)
            corner = original[static_cast<std::size_t>(corner)];
    }
}

// A single probe left out of the triangulation of its neighbours alone,
// closed around the centre by its antipode: cheaper than the whole when the
// probes are a sparse sample of a large set.
void predictAlone(const std::vector<UnitVector>& measured, std::int32_t probe, const std::vector<std::int32_t>& others,
                  Blend& blend)
{
    const UnitVector& d = measured[static_cast<std::size_t>(probe)];
    std::vector<UnitVector> points;
    for (std::int32_t o : others)
        points.push_back(measured[static_cast<std::size_t>(o)]);
    points.push_back({ -d.x, -d.y, -d.z });
    const SphereTriangulation local(points);
    const SphereLocation at = local.locate(d, 0);
    if (at.triangle < 0)
        return;
    const SphereTriangle& t = local.all()[static_cast<std::size_t>(at.triangle)];
    const auto antipode = static_cast<std::int32_t>(others.size());
    if (std::find(t.corner.begin(), t.corner.end(), antipode) != t.corner.end())
        return;
    blend = cornersOf(t, at);
    for (std::int32_t& corner : blend.measurement)
        corner = others[static_cast<std::size_t>(corner)];
}

void measureTriangles(const SphereTriangulation& t, InterpolationPlan& plan)
{
    double sum = 0.0;
    for (const SphereTriangle& triangle : t.all())
        if (!triangle.gap)
        {
            ++plan.triangles;
            sum += triangle.radiusDegrees;
            plan.largestSizeDegrees = std::max(plan.largestSizeDegrees, triangle.radiusDegrees);
        }
    plan.meanSizeDegrees = plan.triangles == 0 ? 0.0 : sum / static_cast<double>(plan.triangles);
}
} // namespace

Blend Blend::single(std::int32_t m)
{
    Blend b;
    b.count = 1;
    b.measurement[0] = m;
    b.weight[0] = 1.0;
    return b;
}

std::size_t InterpolationPlan::targetsInGaps() const
{
    return static_cast<std::size_t>(std::count(inGap.begin(), inGap.end(), std::uint8_t(1)));
}

std::vector<std::int32_t> InterpolationPlan::measurementsUsed() const
{
    std::vector<std::int32_t> used;
    const auto add = [&used](const Blend& b) {
        for (std::size_t i = 0; i < b.count; ++i)
            used.push_back(b.measurement[i]);
    };
    for (const Blend& b : targets)
        add(b);
    for (const Blend& b : probeBlends)
        add(b);
    used.insert(used.end(), probes.begin(), probes.end());
    used.insert(used.end(), probeNearest.begin(), probeNearest.end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
}

InterpolationPlan planInterpolation(const std::vector<UnitVector>& measured, const TargetMap& map, bool shareCores,
                                    std::unique_ptr<SphereTriangulation> whole)
{
    InterpolationPlan plan;
    const std::size_t targets = map.measurement.size();
    plan.targets.resize(targets);
    plan.inGap.assign(targets, 1);
    for (std::size_t k = 0; k < targets; ++k)
        plan.targets[k] = Blend::single(map.measurement[k]);
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::uint8_t> bordersGap;
    std::vector<std::vector<std::int32_t>> neighbours;
    {
        if (!whole)
            whole = std::make_unique<SphereTriangulation>(measured);
        const SphereTriangulation& triangulation = *whole;
        plan.triangulated = !triangulation.empty();
        if (!plan.triangulated)
            return plan;
        plan.gapRadiusDegrees = triangulation.gapRadiusDegrees();
        measureTriangles(triangulation, plan);
        for (std::size_t k = 0; k < targets; ++k)
        {
            const Position& p = map.targets[k];
            const SphereLocation at =
                triangulation.locate(unitVector(p.elevation, p.azimuth, 1.0), map.measurement[k]);
            if (at.triangle < 0 || triangulation.all()[static_cast<std::size_t>(at.triangle)].gap)
                continue;
            plan.targets[k] = cornersOf(triangulation.all()[static_cast<std::size_t>(at.triangle)], at);
            plan.inGap[k] = 0;
        }
        plan.probes = chooseProbes(measured.size());
        groups = LeaveOneOut(triangulation, measured)
                     .prepare(plan.probes, plan.probeBlends, plan.probeNearest, bordersGap, neighbours);
        whole.reset();  // freed before the probes' own triangulations are made
    }
    if (plan.probes.size() < measured.size())  // a sample: each probe among its neighbours
    {
        shareWork(plan.probes.size(), shareCores, [&](std::size_t i, int) {
            if (!bordersGap[i] && !neighbours[i].empty())
                predictAlone(measured, plan.probes[i], neighbours[i], plan.probeBlends[i]);
            return true;
        });
        return plan;
    }
    // Each group writes its own probes' blends: two cores may share them.
    shareWork(groups.size(), shareCores && groups.size() > 1, [&](std::size_t g, int) {
        predictWithout(measured, plan.probes, groups[g], bordersGap, plan.probeBlends, plan.probeNearest);
        return true;
    });
    return plan;
}
