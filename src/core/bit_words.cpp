#include "core/bit_words.hpp"

#include <algorithm>

namespace tolvi::detail {

BitWords words_of(const std::vector<bool>& bits, std::size_t n) {
    BitWords words((n + 63) / 64, 0);
    auto bit = bits.begin();
    const std::size_t full = n / 64;
    for (std::size_t k = 0; k < full; ++k) {
        std::uint64_t w = 0;
        // Unrolled whole, the compiler reads each word in one load.
#pragma GCC unroll 64
        for (unsigned j = 0; j < 64; ++j, ++bit) w |= static_cast<std::uint64_t>(*bit) << j;
        words[k] = w;
    }
    for (unsigned j = 0; j < n % 64; ++j, ++bit) words[full] |= static_cast<std::uint64_t>(*bit) << j;
    return words;
}

// Runs of set bits are filled whole: std::fill writes whole words of a
// std::vector<bool> where it can.
std::vector<bool> bits_of(const BitWords& words, std::size_t n) {
    std::vector<bool> bits(n, false);
    const auto begin = bits.begin();
    for (std::size_t k = 0; k < words.size(); ++k) {
        std::uint64_t w = words[k];
        while (w != 0) {
            const int first = std::countr_zero(w);
            const int stop = first + std::countr_one(w >> first);
            const auto from = static_cast<std::ptrdiff_t>(k * 64) + first;
            std::fill(begin + from, begin + (from + (stop - first)), true);
            if (stop == 64) break;
            w &= ~std::uint64_t{0} << stop;
        }
    }
    return bits;
}

bool any_bit(const BitWords& words) {
    return std::any_of(words.begin(), words.end(), [](std::uint64_t w) { return w != 0; });
}

}  // namespace tolvi::detail
