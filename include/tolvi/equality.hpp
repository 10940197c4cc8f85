#pragma once
// Whether two columns or frames hold the same data.

#include "tolvi/column.hpp"
#include "tolvi/frame.hpp"

namespace tolvi {

// Same name, type and length, the same null rows and the same values at the
// other rows; NaN equals NaN. The placeholders at null rows are not compared,
// and every row of a NULL_TYPE column reads as null, so two NULL_TYPE columns
// of one name and length are equal. Throws std::logic_error for a column
// whose type and storage disagree.
bool equals(const Column& a, const Column& b);

// The same columns in the same order.
bool equals(const Frame& a, const Frame& b);

}  // namespace tolvi
