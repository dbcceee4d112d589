#pragma once

// The median of a list (the upper of the two middle values for an even
// count; 0 for none): the typical size among sizes that may hold outliers.

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}
