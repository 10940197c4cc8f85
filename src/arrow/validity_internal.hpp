#pragma once
// Null masks in Arrow's form: a set bit for a valid row, least significant
// bit first, 64 rows to a little-endian word (so the words' bytes are Arrow's
// bitmap bytes).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bit_words.hpp"
#include "tolvi/column.hpp"

namespace tolvi::arrow::detail {

using tolvi::detail::BitWords;

// Packs bits (the first n of them) into words laid out as Arrow bitmaps.
BitWords arrow_bits(const std::vector<bool>& bits, std::size_t n);

// The validity bitmap of a column and its null count; empty when no row is null.
BitWords validity_of(const Column& column, std::int64_t& null_count);

// Bit `i` of an Arrow bitmap.
inline bool bitmap_bit(const std::uint8_t* bitmap, std::int64_t i) {
    return (bitmap[i >> 3] >> (i & 7)) & 1;
}

}  // namespace tolvi::arrow::detail
