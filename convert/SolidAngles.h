#pragma once

// The solid angle each measured direction stands for: its spherical Voronoi
// cell, taken from the directions' triangulation. Averages over the measured
// directions weight each by it, so that a densely measured region counts no
// more than a sparse one of the same size.

#include "convert/TargetGrid.h"

#include <cstddef>
#include <vector>

struct SolidAngles
{
    // Per direction, each > 0, summing to 4 pi: the part of the sphere covered,
    // spread over the whole sphere.
    std::vector<double> weight;
    // No triangles (fewer than four directions, or all on one plane, a
    // single ring): each direction weighted by its share of the ring instead.
    bool ring = false;
    // The share of the sphere the directions cover: 1 without gaps.
    double coveredShare = 1.0;
    // The elevations (degrees) the gaps span, when coveredShare < 1.
    double gapLowest = 0.0, gapHighest = 0.0;

    bool partial() const { return ring || coveredShare < 1.0; }
};

// With triangles: each triangle's area split among its corners by the
// circumcentre (true Voronoi pieces), or for an obtuse triangle, whose
// circumcentre lies outside, half to the obtuse corner and a quarter to each
// other ("mixed" areas), so that no piece is negative. Gap triangles count
// for nothing; a triangle on a gap's edge counts twice for its two corners
// on that edge (their cells reach as far into the gap as out of it). A
// direction whose triangles are all gaps gets the median cell; a repeated
// direction shares its twin's cell equally.
// Without triangles: along the ring, half the angle to each neighbour; a
// step larger than kGapFactor times the median is a gap, whose ends reach
// half a median step into it.
SolidAngles solidAngles(const std::vector<UnitVector>& directions);

// The spherical triangle's area (its solid angle seen from the centre).
double sphericalTriangleArea(const UnitVector& a, const UnitVector& b, const UnitVector& c);
