#pragma once

// An enumeration's value read from the name its naming function gives it.

#include <cstddef>
#include <string>

// The value among all whose nameOf is name; false, with value untouched, for
// any other name.
template <typename Value, std::size_t Count>
bool parseByName(const std::string& name, const Value (&all)[Count], const char* (*nameOf)(Value), Value& value)
{
    for (const Value candidate : all)
        if (name == nameOf(candidate))
        {
            value = candidate;
            return true;
        }
    return false;
}
