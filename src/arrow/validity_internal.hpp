#pragma once
// Null masks in Arrow's form: a set bit for a valid row, least significant
// bit first, 64 rows to a little-endian word (so the words' bytes are Arrow's
// bitmap bytes).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tolvi/column.hpp"

namespace tolvi::arrow::detail {

// Bits packed 64 to a word, row r at bit r % 64 of word r / 64.
using BitWords = std::vector<std::uint64_t>;

// Packs bits into words laid out as Arrow bitmaps.
BitWords arrow_bits(const std::vector<bool>& bits);

// The validity bitmap of a column and its null count; empty when no row is null.
BitWords validity_of(const Column& column, std::int64_t& null_count);

// Bit `i` of an Arrow bitmap.
inline bool bitmap_bit(const std::uint8_t* bitmap, std::int64_t i) {
    return (bitmap[i >> 3] >> (i & 7)) & 1;
}

}  // namespace tolvi::arrow::detail
