#pragma once
// The text forms of typed values, shared by every place that turns a value into text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvi/types.hpp"

namespace tolvi {

// Plain decimal: optional minus sign and digits.
std::string int_to_text(std::int64_t value);

// Fixed point with exactly six digits after the point, as printf's %f writes it
// (2.5 -> "2.500000", NaN -> "nan", infinity -> "inf" / "-inf").
std::string double_to_text(double value);

// The shortest text that reads back as the same double, as write_csv writes
// it: fixed notation from 1e-4 up to 1e16, with ".0" on whole values ("1.0",
// "0.0001", "0.3333333333333333"), scientific beyond with a two-digit
// exponent at least ("1e-07", "1.5e+16"); "nan", "-nan", "inf", "-inf".
std::string double_to_shortest_text(double value);

// Room that write_shortest_double needs.
inline constexpr std::size_t kShortestDoubleChars = 32;

// double_to_shortest_text written to `out`, which has room for
// kShortestDoubleChars bytes; returns the end of the text.
char* write_shortest_double(double value, char* out);

// "true" or "false".
std::string bool_to_text(bool value);

// The text of a cell by its alternative; the null cell gives the empty text.
std::string cell_to_text(const CellValue& cell);

}  // namespace tolvi
