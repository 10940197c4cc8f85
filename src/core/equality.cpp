/*
 * Two columns are equal when name, dtype, length and null mask agree and every non-null row holds
 * the same value, with NaN equal to NaN for FLOAT64. Frames are equal when they have as many
 * columns and each pair at the same position is equal.
 */
#include "tolvi/equality.hpp"

#include <cmath>

namespace tolvi {
namespace {

// NaN never compares equal to itself, so two NaNs are treated as the same here.
bool same_double(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }

template <class Values, class Same>
bool same_values(const std::vector<bool>& nulls, const Values& a, const Values& b, Same same) {
    for (std::size_t i = 0; i < nulls.size(); ++i) {
        // Null rows are skipped, so whatever value the storage holds there never matters.
        if (!nulls[i] && !same(a[i], b[i])) return false;
    }
    return true;
}

}  // namespace

bool equals(const Column& a, const Column& b) {
    a.assert_type_consistency();
    b.assert_type_consistency();
    if (a.name() != b.name() || a.dtype() != b.dtype() || a.size() != b.size()) return false;
    // NULL_TYPE columns hold no values, so equal name and length suffice and the masks are not
    // compared.
    if (a.dtype() == DType::NULL_TYPE) return true;
    const auto& nulls = a.null_mask();
    // Masks being equal, the one mask is enough to skip the null rows of both columns.
    if (nulls != b.null_mask()) return false;
    auto exact = [](const auto& x, const auto& y) { return x == y; };
    switch (a.dtype()) {
        // texts() gives one cell per row in either layout, so rows line up.
        case DType::STRING: return same_values(nulls, a.texts()->cells(), b.texts()->cells(), exact);
        case DType::INT64:
            return same_values(nulls, std::get<std::vector<std::int64_t>>(a.data()),
                               std::get<std::vector<std::int64_t>>(b.data()), exact);
        case DType::FLOAT64:
            return same_values(nulls, std::get<std::vector<double>>(a.data()), std::get<std::vector<double>>(b.data()),
                               same_double);
        // BOOL is the only type left after the cases above.
        default:
            return same_values(nulls, std::get<std::vector<bool>>(a.data()), std::get<std::vector<bool>>(b.data()),
                               exact);
    }
}

bool equals(const Frame& a, const Frame& b) {
    if (a.num_cols() != b.num_cols()) return false;
    // Columns are compared by position, so the same columns in another order are not equal.
    for (std::size_t i = 0; i < a.num_cols(); ++i) {
        if (!equals(a.column(i), b.column(i))) return false;
    }
    return true;
}

}  // namespace tolvi
