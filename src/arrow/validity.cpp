#include <bit>

#include "arrow/validity_internal.hpp"
#include "tolvi/bitmap.hpp"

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

BitWords arrow_bits(const std::vector<bool>& bits) {
    BitWords words = Bitmap(bits).words();
    to_little_endian(words);
    return words;
}

// The one place that reads a column's null flags for Arrow: the column's own
// null words, inverted a word at a time.
BitWords validity_of(const Column& column, std::int64_t& null_count) {
    const Bitmap& nulls = column.null_bits();
    const std::size_t n = nulls.size();
    null_count = static_cast<std::int64_t>(nulls.count());
    if (null_count == 0) return {};
    BitWords words(nulls.words().begin(), nulls.words().end());
    words.resize((n + 63) / 64);
    for (auto& w : words) w = ~w;
    // The bits past the last row stay clear, as they are in the null words.
    if (n % 64 != 0) words.back() &= (std::uint64_t{1} << (n % 64)) - 1;
    to_little_endian(words);
    return words;
}

}  // namespace tolvi::arrow::detail
