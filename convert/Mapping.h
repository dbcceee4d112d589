#pragma once

// How each target of the grid is filled from the measurements.

#include <cstdint>
#include <string>

// The settings file stores, and a job passes, the mapping as its integer
// value; any other integer means nearest.
enum class Mapping : std::int32_t
{
    nearest = 0,     // a copy of the nearest measured pair
    interpolate = 1  // blended from the three measurements around it
};

inline constexpr Mapping kAllMappings[] = { Mapping::nearest, Mapping::interpolate };

Mapping mappingOf(std::int32_t stored);

// "nearest" or "interpolate".
const char* mappingName(Mapping mapping);

// The mapping called name (one of mappingName's); false for any other name.
bool parseMapping(const std::string& name, Mapping& mapping);
