#pragma once
// Masks of rows as 64-bit words.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvi::detail {

// Bits packed 64 to a word, row r at bit r % 64 of word r / 64: the form in
// which masks are combined and gathered a word at a time (std::vector<bool>
// offers no access to its words, and per-bit access costs several times more).
using BitWords = std::vector<std::uint64_t>;

// The first `n` bits of `bits` (n <= bits.size()).
BitWords words_of(const std::vector<bool>& bits, std::size_t n);

// `n` bits from words (bits at n and beyond must be clear).
std::vector<bool> bits_of(const BitWords& words, std::size_t n);

bool any_bit(const BitWords& words);

inline bool bit_at(const BitWords& words, std::size_t r) { return (words[r / 64] >> (r % 64)) & 1; }

// Calls f(row) for every set bit, in ascending row order.
template <class F>
void for_each_bit(const BitWords& words, F&& f) {
    for (std::size_t k = 0; k < words.size(); ++k) {
        for (std::uint64_t w = words[k]; w != 0; w &= w - 1) {
            f(k * 64 + static_cast<std::size_t>(std::countr_zero(w)));
        }
    }
}

}  // namespace tolvi::detail
