#pragma once
// A row mask packed 64 bits to a word: the null flags of a column, or the
// rows an operation takes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvi {

// Bit i is bit i % 64 of word i / 64. Bits past size() are always clear, so
// whole words can be counted, combined and compared.
class Bitmap {
public:
    using Word = std::uint64_t;
    static constexpr std::size_t kWordBits = 64;

    Bitmap() = default;
    // `size` bits, all set or all clear.
    explicit Bitmap(std::size_t size, bool value = false);
    explicit Bitmap(const std::vector<bool>& bits);
    // `size` bits from words; missing words read as clear, extra bits are dropped.
    Bitmap(std::vector<Word> words, std::size_t size);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool test(std::size_t i) const { return (words_[i / kWordBits] >> (i % kWordBits)) & 1; }
    bool operator[](std::size_t i) const { return test(i); }
    void set(std::size_t i) { words_[i / kWordBits] |= Word{1} << (i % kWordBits); }
    void reset(std::size_t i) { words_[i / kWordBits] &= ~(Word{1} << (i % kWordBits)); }
    void push_back(bool bit);
    void pop_back();

    // Number of set bits; of clear bits.
    std::size_t count() const;
    std::size_t count_clear() const { return size_ - count(); }
    bool any() const;
    bool all() const { return count() == size_; }
    // Set bits among the first i (i <= size()).
    std::size_t count_before(std::size_t i) const;

    const std::vector<Word>& words() const { return words_; }
    Word word(std::size_t k) const { return words_[k]; }
    std::size_t word_count() const { return words_.size(); }
    // Bytes the words take, spare room included.
    std::size_t allocated_bytes() const { return words_.capacity() * sizeof(Word); }

    std::vector<bool> to_bools() const;

    // The bits at the set positions of `rows`, packed in order. `rows` may be
    // shorter than this bitmap but not longer.
    Bitmap select(const Bitmap& rows) const;
    // Clears the bits set in `other`, which may be longer than this bitmap
    // but not shorter.
    Bitmap& and_not(const Bitmap& other);

    // Reads bits through a pointer of its own. In a loop that stores through
    // pointers the compiler cannot tell from the bitmap's, testing the
    // bitmap itself would fetch its storage address again for every bit.
    class Reader {
    public:
        explicit Reader(const Bitmap& bits) : words_(bits.words_.data()) {}
        bool operator[](std::size_t i) const { return (words_[i / kWordBits] >> (i % kWordBits)) & 1; }

    private:
        const Word* words_;
    };
    Reader reader() const { return Reader(*this); }

    // Calls f(i) for every set bit, in ascending order.
    template <class F>
    void for_each_set(F&& f) const {
        const Word* const words = words_.data();
        const std::size_t count = words_.size();
        for (std::size_t k = 0; k < count; ++k) {
            for (Word w = words[k]; w != 0; w &= w - 1) f(k * kWordBits + static_cast<std::size_t>(std::countr_zero(w)));
        }
    }
    // Calls f(i) for every clear bit, in ascending order.
    template <class F>
    void for_each_clear(F&& f) const {
        const Word* const words = words_.data();
        const std::size_t count = words_.size();
        const Word last = count == 0 ? 0 : live_bits(count - 1);
        for (std::size_t k = 0; k < count; ++k) {
            for (Word w = ~words[k] & (k + 1 == count ? last : ~Word{0}); w != 0; w &= w - 1) {
                f(k * kWordBits + static_cast<std::size_t>(std::countr_zero(w)));
            }
        }
    }

    friend bool operator==(const Bitmap& a, const Bitmap& b) { return a.size_ == b.size_ && a.words_ == b.words_; }

private:
    // The bits of word k that lie below size().
    Word live_bits(std::size_t k) const {
        const std::size_t end = size_ - k * kWordBits;
        return end >= kWordBits ? ~Word{0} : (Word{1} << end) - 1;
    }
    void clear_tail();

    std::vector<Word> words_;
    std::size_t size_ = 0;
};

// Clear bits before ascending positions, a word at a time: for walking the
// non-null rows of a column together with their positions among them.
class ClearRank {
public:
    explicit ClearRank(const Bitmap& bits) : bits_(bits) {}
    // Clear bits among the first i (i < size()); i must not decrease from
    // call to call.
    std::size_t operator()(std::size_t i) {
        const std::size_t k = i / Bitmap::kWordBits;
        for (; word_ < k; ++word_) before_ += Bitmap::kWordBits - static_cast<std::size_t>(std::popcount(bits_.word(word_)));
        const Bitmap::Word below = (Bitmap::Word{1} << (i % Bitmap::kWordBits)) - 1;
        return before_ + static_cast<std::size_t>(std::popcount(~bits_.word(k) & below));
    }

private:
    const Bitmap& bits_;
    std::size_t word_ = 0;
    std::size_t before_ = 0;
};

}  // namespace tolvi
