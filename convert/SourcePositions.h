#pragma once

// Measured source positions as (elevation, azimuth, distance) in degrees and
// metres, whatever coordinate system the file stores.

#include "sofa/sofafile.h"

#include <cstddef>
#include <vector>

struct Position
{
    double elevation = 0.0;
    double azimuth = 0.0;   // counterclockwise from +x toward +y
    double distance = 0.0;
};

// A Cartesian position nearer to the listener than this (1 nm) points
// nowhere: such rows are zeros or their rounding residue (a source at the
// listener), while measured sources lie tens of centimetres away or more.
// A spherical row always has its direction, whatever its distance.
constexpr double kShortestDirectionMetres = 1e-9;

// One record per row of SourcePosition. 0 on success, -1 on failure; failures
// are reported on standard output, not to the user's sink. lenient takes the
// coordinate type as the lenient intake does (GetSourceCoordinatesLenient).
// When firstWithoutDirection is given it receives the index of the first
// Cartesian row shorter than kShortestDirectionMetres, or SIZE_MAX when every
// row has a direction.
int readSourcePositions(const sofa::File& file, std::vector<Position>& positions, bool lenient = false,
                        std::size_t* firstWithoutDirection = nullptr);
