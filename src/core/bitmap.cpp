/*
 * A Bitmap packs bits kWordBits to a word, bit r at position r % kWordBits of word r / kWordBits,
 * and keeps every bit past size_ in the last word clear. count, any, select and the constructors
 * that take words rely on that clear tail. clear_tail restores it after any step that could set
 * those bits. select gathers the bits at the rows set in another bitmap into a new, densely packed
 * one.
 */
#include "tolvi/bitmap.hpp"

#include <algorithm>

namespace tolvi {
namespace {

std::size_t words_for(std::size_t bits) { return (bits + Bitmap::kWordBits - 1) / Bitmap::kWordBits; }

}  // namespace

// A true value fills whole words with ones, so clear_tail must then clear the bits past size.
Bitmap::Bitmap(std::size_t size, bool value) : words_(words_for(size), value ? ~Word{0} : 0), size_(size) {
    clear_tail();
}

Bitmap::Bitmap(const std::vector<bool>& bits) : words_(words_for(bits.size()), 0), size_(bits.size()) {
    auto bit = bits.begin();
    const std::size_t full = size_ / kWordBits;
    for (std::size_t k = 0; k < full; ++k) {
        Word w = 0;
        // Unrolled whole, the compiler reads each word in one load.
#pragma GCC unroll 64
        for (unsigned j = 0; j < kWordBits; ++j, ++bit) w |= static_cast<Word>(*bit) << j;
        words_[k] = w;
    }
    for (unsigned j = 0; j < size_ % kWordBits; ++j, ++bit) words_[full] |= static_cast<Word>(*bit) << j;
}

// Surplus words are dropped and missing ones become zero; clear_tail then clears any stray bits
// past size.
Bitmap::Bitmap(std::vector<Word> words, std::size_t size) : size_(size) {
    const std::size_t need = words_for(size);
    if (words.size() == need) {
        words_ = std::move(words);
    } else {
        // Exactly the words needed: a mask lives as long as its column.
        words_.reserve(need);
        words_.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(need, words.size())));
        words_.resize(need, 0);
    }
    clear_tail();
}

void Bitmap::clear_tail() {
    // A size that is not a multiple of the word implies at least one word, so back() exists; a
    // full last word has no tail.
    if (size_ % kWordBits != 0) words_.back() &= live_bits(words_.size() - 1);
}

void Bitmap::push_back(bool bit) {
    // A new word is needed only when the last one is full or there is none.
    if (size_ % kWordBits == 0) words_.push_back(0);
    words_.back() |= static_cast<Word>(bit) << (size_ % kWordBits);
    ++size_;
}

void Bitmap::pop_back() {
    --size_;
    // At a word boundary the last word holds no live bits and is dropped; otherwise clear_tail
    // clears the removed bit.
    if (size_ % kWordBits == 0) words_.pop_back();
    else clear_tail();
}

std::size_t Bitmap::count() const {
    std::size_t n = 0;
    for (Word w : words_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
}

bool Bitmap::any() const {
    return std::any_of(words_.begin(), words_.end(), [](Word w) { return w != 0; });
}

std::size_t Bitmap::count_before(std::size_t i) const {
    std::size_t n = 0;
    const std::size_t k = i / kWordBits;
    for (std::size_t j = 0; j < k; ++j) n += static_cast<std::size_t>(std::popcount(words_[j]));
    // The partial word is masked to its low i % kWordBits bits; e.g. with 64-bit words, i = 70
    // counts all of word 0 and the low 6 bits of word 1.
    if (i % kWordBits != 0) n += static_cast<std::size_t>(std::popcount(words_[k] & ((Word{1} << (i % kWordBits)) - 1)));
    return n;
}

// Runs of set bits are filled whole: std::fill writes whole words of a
// std::vector<bool> where it can.
std::vector<bool> Bitmap::to_bools() const {
    std::vector<bool> bits(size_, false);
    const auto begin = bits.begin();
    for (std::size_t k = 0; k < words_.size(); ++k) {
        Word w = words_[k];
        while (w != 0) {
            const int first = std::countr_zero(w);
            // A run spans bits first to stop - 1; e.g. w = 0b0111000 gives first 3 and stop 6.
            const int stop = first + std::countr_one(w >> first);
            const auto from = static_cast<std::ptrdiff_t>(k * kWordBits) + first;
            std::fill(begin + from, begin + (from + (stop - first)), true);
            // A run reaching the top bit ends the word, and a shift by the full width would be
            // undefined.
            if (stop == static_cast<int>(kWordBits)) break;
            w &= ~Word{0} << stop;
        }
    }
    return bits;
}

Bitmap Bitmap::select(const Bitmap& rows) const {
    std::vector<Word> out(words_for(rows.count()), 0);
    std::size_t k = 0;  // bits written so far
    for (std::size_t w = 0; w < rows.words_.size(); ++w) {
        Word taken = rows.words_[w];
        if (taken == 0) continue;
        Word packed = words_[w];
        unsigned width = kWordBits;
        if (taken != ~Word{0}) {
            const Word bits = packed;
            packed = 0;
            width = 0;
            // Each selected bit moves down in order; e.g. taken = 0b1010 moves bits 1 and 3 to
            // bits 0 and 1, giving width 2.
            for (; taken != 0; taken &= taken - 1, ++width) packed |= ((bits >> std::countr_zero(taken)) & 1) << width;
        }
        const unsigned offset = k % kWordBits;
        out[k / kWordBits] |= packed << offset;
        // Bits that spill past the current output word go into the next one; offset 0 is skipped
        // because shifting by the full width is undefined.
        if (offset != 0 && offset + width > kWordBits) out[k / kWordBits + 1] |= packed >> (kWordBits - offset);
        k += width;
    }
    return Bitmap(std::move(out), k);
}

Bitmap& Bitmap::and_not(const Bitmap& other) {
    for (std::size_t k = 0; k < words_.size(); ++k) words_[k] &= ~other.words_[k];
    return *this;
}

}  // namespace tolvi
