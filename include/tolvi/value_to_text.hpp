#pragma once
// The text forms of typed values, shared by every place that turns a value into text.

#include <cstdint>
#include <string>

#include "tolvi/types.hpp"

namespace tolvi {

// Plain decimal: optional minus sign and digits.
std::string int_to_text(std::int64_t value);

// Fixed point with exactly six digits after the point, as printf's %f writes it
// (2.5 -> "2.500000", NaN -> "nan", infinity -> "inf" / "-inf").
std::string double_to_text(double value);

// "true" or "false".
std::string bool_to_text(bool value);

// The text of a cell by its alternative; the null cell gives the empty text.
std::string cell_to_text(const CellValue& cell);

}  // namespace tolvi
