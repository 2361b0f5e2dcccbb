#pragma once
// The per-round values of a side-by-side comparison, summed up as their median,
// smallest and largest: on a shared machine one slow round moves a total but not
// the median.

#include <algorithm>
#include <cstddef>
#include <vector>

struct RoundSpread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline RoundSpread SpreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}
