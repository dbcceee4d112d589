#include "convert/Mapping.h"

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
    for (const Mapping candidate : kAllMappings)
        if (name == mappingName(candidate))
        {
            mapping = candidate;
            return true;
        }
    return false;
}
