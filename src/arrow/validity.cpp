#include <bit>

#include "arrow/validity_internal.hpp"

namespace tolvi::arrow::detail {
namespace {

void to_little_endian(BitWords& words) {
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& w : words) {
            std::uint64_t swapped = 0;
            for (int b = 0; b < 8; ++b) swapped |= ((w >> (8 * b)) & 0xff) << (8 * (7 - b));
            w = swapped;
        }
    }
}

}  // namespace

BitWords arrow_bits(const std::vector<bool>& bits, std::size_t n) {
    BitWords words = tolvi::detail::words_of(bits, n);
    to_little_endian(words);
    return words;
}

// The one place that reads a column's null flags for Arrow.
BitWords validity_of(const Column& column, std::int64_t& null_count) {
    const std::size_t n = column.size();
    BitWords words = tolvi::detail::words_of(column.null_mask(), n);
    std::int64_t nulls = 0;
    for (const auto w : words) nulls += std::popcount(w);
    null_count = nulls;
    if (nulls == 0) return {};
    for (auto& w : words) w = ~w;
    if (n % 64 != 0) words.back() &= (std::uint64_t{1} << (n % 64)) - 1;
    to_little_endian(words);
    return words;
}

}  // namespace tolvi::arrow::detail
