#pragma once

// The solid angle each measured direction stands for: its spherical Voronoi
// cell, taken from the directions' triangulation. Averages over the measured
// directions weight each by it, so that a densely measured region counts no
// more than a sparse one of the same size.

#include "convert/TargetGrid.h"

#include <cstddef>
#include <vector>

class SphereTriangulation;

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
    // The elevations (degrees) the holes span, when coveredShare < 1.
    double gapLowest = 0.0, gapHighest = 0.0;

    bool partial() const { return ring || coveredShare < 1.0; }
};

// With triangles: each direction's spherical Voronoi cell, summed from its
// triangles' pieces (each triangle split at its circumcentre and its edges'
// midpoints). Holes count for nothing: triangles the triangulation marks as
// gaps that are also wider than kGapFactor times the spacing at their
// corners (so that a sparsely measured region of an uneven set is no hole).
// A cell that a hole cuts takes the "mixed" pieces, none negative (for an
// obtuse triangle half to the obtuse corner, a quarter to each other), and
// reaches as far into the hole as out of it: twice the part outside along
// a straight edge. A direction whose triangles are all holes gets the
// median cell; a repeated direction shares its twin's cell equally.
// Without triangles: along the ring, half the angle to each neighbour; a
// step larger than kGapFactor times the median is a gap, whose ends reach
// half a median step into it.
SolidAngles solidAngles(const std::vector<UnitVector>& directions);
// The same on the directions' triangulation, made already.
SolidAngles solidAngles(const SphereTriangulation& triangulation, const std::vector<UnitVector>& directions);

// The spherical triangle's area (its solid angle seen from the centre).
double sphericalTriangleArea(const UnitVector& a, const UnitVector& b, const UnitVector& c);
