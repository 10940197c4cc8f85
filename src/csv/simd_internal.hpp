#pragma once
// The byte searches of the CSV scanners: sixteen bytes at a time with SSE2,
// eight at a time in a 64-bit word, and beside each a plain version that
// gives the same answer a byte at a time (the tests hold one against the
// other). Every use of an instruction set is guarded; without it the plain
// version runs.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvi::csv_detail {

// --- the first of three bytes -------------------------------------------------

// A byte at a time: the first of a, b and c in [p, end), or end.
inline const char* find_any_of3_bytewise(const char* p, const char* end, char a, char b, char c) {
    while (p != end && *p != a && *p != b && *p != c) ++p;
    return p;
}

// The high bit of each zero byte of x. Borrows can flag a byte above a zero
// byte too, but never one below the lowest zero byte: the lowest flag is true.
constexpr std::uint64_t zero_byte_flags(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    return (x - ones) & ~x & highs;
}

// Eight bytes at a time where words are little-endian, then a byte at a time.
inline const char* find_any_of3_words(const char* p, const char* end, char a, char b, char c) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        const std::uint64_t wa = ones * static_cast<unsigned char>(a);
        const std::uint64_t wb = ones * static_cast<unsigned char>(b);
        const std::uint64_t wc = ones * static_cast<unsigned char>(c);
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t hits = zero_byte_flags(word ^ wa) | zero_byte_flags(word ^ wb) | zero_byte_flags(word ^ wc);
            if (hits != 0) return p + std::countr_zero(hits) / 8;
            p += sizeof word;
        }
    }
    return find_any_of3_bytewise(p, end, a, b, c);
}

// Sixteen bytes at a time while sixteen remain: the first of a, b and c, or
// null with `p` moved to where fewer than sixteen bytes are left (at once
// without SSE2). Callers go on with find_any_of3_words.
inline const char* find_any_of3_blocks(const char*& p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, va), _mm_cmpeq_epi8(block, vb)), _mm_cmpeq_epi8(block, vc));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#else
    (void)end;
    (void)a;
    (void)b;
    (void)c;
#endif
    return nullptr;
}

// The first of a, b and c in [p, end), or end, by the fastest way there is.
inline const char* find_any_of3(const char* p, const char* end, char a, char b, char c) {
    if (const char* hit = find_any_of3_blocks(p, end, a, b, c)) return hit;
    return find_any_of3_words(p, end, a, b, c);
}

// --- any of four bytes -----------------------------------------------------------

// A byte at a time: whether any of the n bytes at p is a, b, c or d.
inline bool contains_any_of4_bytewise(const char* p, std::size_t n, char a, char b, char c, char d) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) return true;
    return false;
}

// Whether any of the n bytes at p is a, b, c or d (the writer asks it of
// every text field, most of them short): sixteen bytes at a time with SSE2,
// else eight at a time, the last step overlapping the one before; a text
// shorter than a word is one word whose flags past the text are masked off
// (the flags of a byte are never set by a byte above it).
inline bool contains_any_of4(const char* p, std::size_t n, char a, char b, char c, char d) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        const __m128i vc = _mm_set1_epi8(c);
        const __m128i vd = _mm_set1_epi8(d);
        const auto hit = [&](const char* at) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, va), _mm_cmpeq_epi8(block, vb)),
                                              _mm_or_si128(_mm_cmpeq_epi8(block, vc), _mm_cmpeq_epi8(block, vd)));
            return _mm_movemask_epi8(hits) != 0;
        };
        for (std::size_t i = 0; i + 16 < n; i += 16)
            if (hit(p + i)) return true;
        return hit(p + n - 16);
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const auto flags = [&](std::uint64_t word) {
        return zero_byte_flags(word ^ (ones * static_cast<unsigned char>(a))) |
               zero_byte_flags(word ^ (ones * static_cast<unsigned char>(b))) |
               zero_byte_flags(word ^ (ones * static_cast<unsigned char>(c))) |
               zero_byte_flags(word ^ (ones * static_cast<unsigned char>(d)));
    };
    std::uint64_t word;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&word, p + i, 8);
            if (flags(word) != 0) return true;
        }
        std::memcpy(&word, p + n - 8, 8);
        return flags(word) != 0;
    }
    if (std::endian::native == std::endian::little && n >= 4) {
        // Byte i of the text is byte i of the word, as below.
        std::uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        word = head | static_cast<std::uint64_t>(tail) << (8 * (n - 4));
    } else {
        word = 0;
        for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return (flags(word) & ((std::uint64_t{1} << (8 * n)) - 1)) != 0;
}

// --- counting one byte ----------------------------------------------------------

inline std::size_t count_byte_bytewise(const char* p, std::size_t n, char byte) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += p[i] == byte;
    return count;
}

// The bytes equal to `byte` among the n at p.
inline std::size_t count_byte(const char* p, std::size_t n, char byte) {
    std::size_t count = 0;
    const char* const end = p + n;
#if defined(__SSE2__)
    // Byte counters, summed before any of them can pass 255.
    const __m128i wanted = _mm_set1_epi8(byte);
    while (end - p >= 16 * 255) {
        __m128i counts = _mm_setzero_si128();
        for (int i = 0; i < 255; ++i, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    while ((p = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)))) != nullptr) {
        ++count;
        ++p;
    }
    return count;
}

// --- ASCII runs -----------------------------------------------------------------

// A byte at a time: the number of bytes from p on, of the n there, below 0x80.
inline std::size_t ascii_prefix_bytewise(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// Eight bytes at a time where words are little-endian, then a byte at a time.
inline std::size_t ascii_prefix_words(const char* p, std::size_t n) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        for (; n - i >= 8; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (const std::uint64_t high = word & highs; high != 0) return i + std::countr_zero(high) / 8;
        }
    }
    return i + ascii_prefix_bytewise(p + i, n - i);
}

// The number of bytes from p on below 0x80: with SSE2 64 bytes a step (the
// check of a pure-ASCII file for UTF-8 is this loop alone), the rest eight
// bytes at a time.
inline std::size_t ascii_prefix(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto at = [p](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
    for (; n - i >= 64; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(at(i), at(i + 16)), _mm_or_si128(at(i + 32), at(i + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; n - i >= 16; i += 16)
        if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(at(i))); high != 0)
            return i + static_cast<std::size_t>(std::countr_zero(high));
#endif
    return i + ascii_prefix_words(p + i, n - i);
}

// --- masks of 64-byte blocks ----------------------------------------------------

// One bit per byte of a 64-byte block, bit i for byte i.
struct BlockMasks {
    std::uint64_t quote = 0;
    std::uint64_t edge = 0;      // delimiter, LF or CR
    std::uint64_t line_end = 0;  // LF or CR

    bool operator==(const BlockMasks&) const = default;
};

// The masks of the 64 bytes at p, a byte at a time.
inline BlockMasks block_masks_portable(const char* p, char delimiter) {
    BlockMasks m;
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] == '"') m.quote |= bit;
        if (p[i] == '\n' || p[i] == '\r') m.line_end |= bit;
        if (p[i] == '\n' || p[i] == '\r' || p[i] == delimiter) m.edge |= bit;
    }
    return m;
}

// The masks of the 64 bytes at p.
inline BlockMasks block_masks(const char* p, char delimiter) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i delim = _mm_set1_epi8(delimiter);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    BlockMasks m;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
        const auto bits = [i](__m128i hits) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * i);
        };
        m.quote |= bits(_mm_cmpeq_epi8(v, quote));
        m.line_end |= bits(line_end);
        m.edge |= bits(_mm_or_si128(line_end, _mm_cmpeq_epi8(v, delim)));
    }
    return m;
#else
    return block_masks_portable(p, delimiter);
#endif
}

// --- bits of a word -------------------------------------------------------------

inline std::size_t bit_count_portable(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

// The number of set bits; without the instruction, std::popcount is a call.
inline std::size_t bit_count(std::uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<std::size_t>(std::popcount(x));
#else
    return bit_count_portable(x);
#endif
}

// Bit i of the result is the XOR of bits 0 to i of x.
constexpr std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

}  // namespace tolvi::csv_detail
