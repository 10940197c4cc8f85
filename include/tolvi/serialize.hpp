#pragma once
// Columns and frames as self-contained bytes and back (for pickling): every
// name, type, null flag and stored value survives exactly.

#include <string>
#include <string_view>

#include "tolvi/column.hpp"
#include "tolvi/frame.hpp"

namespace tolvi {

std::string to_bytes(const Column& column);
std::string to_bytes(const Frame& frame);

// Throw std::invalid_argument "Damaged tolvi data" for bytes that these
// functions did not make (truncated, altered or of the other kind).
Column column_from_bytes(std::string_view bytes);
Frame frame_from_bytes(std::string_view bytes);

}  // namespace tolvi
