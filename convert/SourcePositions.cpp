/*
 * Reads the SourcePosition variable of a SOFA file into Position records. It learns the coordinate
 * type first (the strict way, then the lenient way when asked), checks that the variable is M by
 * 3, and reads all rows in one call. It then converts Cartesian rows to degrees and metres and
 * copies spherical rows as stored. Some failures print a line to standard output, and every
 * failure returns -1.
 */
#include "convert/SourcePositions.h"

#include "dsp/pi.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

int readSourcePositions(const sofa::File& file, std::vector<Position>& positions, bool lenient,
                        std::size_t* firstWithoutDirection)
{
    sofa::CoordinateType type = sofa::UnknownCoordinates;
    sofa::UnitsType units = sofa::UnknownUnits;
    std::string unitsText;
    // The lenient reader is tried only after the strict one fails, and only when lenient is set.
    if (!file.GetSourcePosition(type, units) && !(lenient && file.GetSourceCoordinatesLenient(type, unitsText)))
    {
        std::printf("can't get source position\n");
        return -1;
    }

    std::vector<std::size_t> dims;
    file.GetVariableDimensions(dims, "SourcePosition");
    if (dims.size() != 2 || dims[1] != 3)
    {
        std::printf("expected Mx3 dimensions for SourcePosition\n");
        return -1;
    }

    const std::size_t rows = dims[0];
    // rows must fit the unsigned count the reader takes, and rows * 3 must fit in a vector;
    // otherwise this returns -1 without a message.
    if (rows > std::numeric_limits<unsigned>::max() || rows > std::vector<double>().max_size() / 3)
        return -1;
    std::vector<double> values(rows * 3, 0.0);
    if (!file.GetSourcePosition(values.data(), static_cast<unsigned>(rows), 3))
        return -1;

    positions.resize(rows);
    std::size_t withoutDirection = SIZE_MAX;
    for (std::size_t i = 0; i < rows; ++i)
    {
        const double* row = &values[i * 3];
        Position& p = positions[i];
        if (type == sofa::Cartesian)
        {
            const double x = row[0], y = row[1], z = row[2];
            // Elevation from atan2 against the horizontal length stays within [-90, 90] and is 0
            // at the origin; for example, (0, 0, 1) gives azimuth 0, elevation 90 and distance 1.
            const double horizontal = x * x + y * y;
            p.azimuth = std::atan2(y, x) * 180.0 / kPi;
            p.elevation = std::atan2(z, std::sqrt(horizontal)) * 180.0 / kPi;
            p.distance = std::sqrt(z * z + horizontal);
            // Only the first short row is recorded; later ones leave the index unchanged.
            if (p.distance < kShortestDirectionMetres && withoutDirection == SIZE_MAX)
                withoutDirection = i;
        }
        else
        {
            p.azimuth = row[0];
            p.elevation = row[1];
            p.distance = row[2];
        }
    }
    if (firstWithoutDirection != nullptr)
        *firstWithoutDirection = withoutDirection;
    return 0;
}
