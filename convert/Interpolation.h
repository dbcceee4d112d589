#pragma once

// Which measurements fill each target when the set is interpolated, and with
// what weights: the three corners of the triangle of measured directions that
// holds it. A target in a gap of the measurements holds its nearest
// measurement alone, as does every target of a set whose directions span no
// triangle. Also which measured directions are left out in turn to measure
// the set's error, and what predicts each from the others.

#include "convert/SphereTriangulation.h"
#include "convert/TargetGrid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Blend
{
    std::array<std::int32_t, 3> measurement {};
    std::array<double, 3> weight {};  // summing to 1
    std::size_t count = 0;            // corners used: 1 (a measurement alone) or 3

    static Blend single(std::int32_t m);
};

// Sets of up to this many directions are measured by leaving out every one;
// larger ones by an even sample of at least kLeaveOneOutSample.
constexpr std::size_t kLeaveOneOutAll = 2000;
constexpr std::size_t kLeaveOneOutSample = 1000;

struct InterpolationPlan
{
    bool triangulated = false;          // false: no triangle, every target its nearest
    double gapRadiusDegrees = 0.0;      // triangles wider are gaps
    std::size_t triangles = 0;          // those that are no gap
    double meanSizeDegrees = 0.0;       // of those: the circumradius
    double largestSizeDegrees = 0.0;
    std::vector<Blend> targets;         // per target, in target order
    std::vector<std::uint8_t> inGap;    // per target: held its nearest measurement

    // The measured directions left out in turn, and what predicts each from
    // the others: interpolated (by the gap rule too), and its nearest other.
    std::vector<std::int32_t> probes;
    std::vector<Blend> probeBlends;
    std::vector<std::int32_t> probeNearest;

    std::size_t targetsInGaps() const;
    // Every measurement the plan reads, ascending.
    std::vector<std::int32_t> measurementsUsed() const;
};

// map holds every target's nearest measurement; whole, when given, is the
// triangulation of measured (made meanwhile elsewhere). With shareCores a
// second core helps triangulate the directions left out.
InterpolationPlan planInterpolation(const std::vector<UnitVector>& measured, const TargetMap& map,
                                    bool shareCores = true, std::unique_ptr<SphereTriangulation> whole = nullptr);
