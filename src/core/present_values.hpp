#pragma once
// Between one value per row and the values of the non-null rows only (the
// compact form of a mostly-null column).

#include <cstddef>

#include "tolvi/bitmap.hpp"

namespace tolvi::detail {

// The values of the rows whose null bit is clear, in row order.
template <class Values>
Values present_values(const Values& dense, const Bitmap& nulls) {
    Values out;
    out.reserve(nulls.count_clear());
    nulls.for_each_clear([&](std::size_t r) { out.push_back(dense[r]); });
    return out;
}

// One value per row from the values of the non-null rows; null rows get `fill`.
template <class Values, class T = typename Values::value_type>
Values dense_values(const Values& present, const Bitmap& nulls, const T& fill = T{}) {
    Values out(nulls.size(), fill);
    std::size_t k = 0;
    nulls.for_each_clear([&](std::size_t r) { out[r] = present[k++]; });
    return out;
}

}  // namespace tolvi::detail
