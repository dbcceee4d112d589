/*
 * Converts the mapping setting between its stored integer, its name and the enum. Any stored
 * integer other than interpolate's reads as nearest.
 */
#include "convert/Mapping.h"

#include "convert/ParseByName.h"

Mapping mappingOf(std::int32_t stored)
{
    return stored == static_cast<std::int32_t>(Mapping::interpolate) ? Mapping::interpolate : Mapping::nearest;
}

const char* mappingName(Mapping mapping)
{
    return mapping == Mapping::interpolate ? "interpolate" : "nearest";
}

bool parseMapping(const std::string& name, Mapping& mapping)
{
    return parseByName(name, kAllMappings, mappingName, mapping);
}
