// The byte searches of the CSV scanners against their plain versions, for
// random inputs of every length up to a few blocks.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "csv/block_scanner.hpp"
#include "csv/simd_internal.hpp"

using namespace tolvi::csv_detail;

namespace {

// Bytes of a small alphabet holding the searched bytes, so that hits come at every distance.
std::string random_text(std::mt19937& rng, std::size_t length, const std::string& alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
}

std::string alphabet_for(std::mt19937& rng) {
    // Mostly plain bytes; sometimes no searched byte at all, sometimes bytes with the high bit set.
    switch (rng() % 3) {
        case 0: return "abcdefgh,\n\r\"";
        case 1: return "abcdefghijklmnopqrstuvwxyz";
        default: return std::string("\x80\xff\x7f\x01 ,\n", 7) + std::string(1, '\0');
    }
}

TEST(SimdSearch, FirstOfThreeMatchesTheByteLoop) {
    std::mt19937 rng(17);
    const char stops[][3] = {{'\n', '\r', ','}, {'\n', '\r', '\t'}, {'\n', '\r', '\0'}, {'\n', '\r', '\xff'}};
    for (int i = 0; i < 20000; ++i) {
        const auto& s = stops[i % 4];
        const std::string text = random_text(rng, rng() % 100, alphabet_for(rng));
        for (std::size_t from = 0; from <= std::min<std::size_t>(text.size(), 3); ++from) {
            const char* const p = text.data() + from;
            const char* const end = text.data() + text.size();
            const char* const want = find_any_of3_bytewise(p, end, s[0], s[1], s[2]);
            EXPECT_EQ(find_any_of3(p, end, s[0], s[1], s[2]), want) << text;
            EXPECT_EQ(find_any_of3_words(p, end, s[0], s[1], s[2]), want) << text;
            const char* moved = p;
            const char* const hit = find_any_of3_blocks(moved, end, s[0], s[1], s[2]);
            if (hit != nullptr) {
                EXPECT_EQ(hit, want) << text;
            } else {
                EXPECT_GE(want, moved) << text;  // nothing before where it stopped
                EXPECT_LT(end - moved, 16) << text;
            }
        }
    }
}

TEST(SimdSearch, AnyOfFourMatchesTheByteLoop) {
    std::mt19937 rng(23);
    const char sets[][4] = {{',', '"', '\r', '\n'}, {'\t', '"', '\r', '\n'}, {'\0', '"', '\r', '\n'}, {'\xff', '"', '\r', '\n'}};
    for (int i = 0; i < 20000; ++i) {
        const auto& s = sets[i % 4];
        // Short texts mostly, as fields are; every length up to a few blocks.
        const std::string text = random_text(rng, rng() % (i % 5 == 0 ? 70 : 20), alphabet_for(rng));
        ASSERT_EQ(contains_any_of4(text.data(), text.size(), s[0], s[1], s[2], s[3]),
                  contains_any_of4_bytewise(text.data(), text.size(), s[0], s[1], s[2], s[3]))
            << "text '" << text << "' set " << i % 4;
    }
}

TEST(SimdSearch, ZeroByteFlagsLowestIsTrue) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t x = rng();
        // Clear a few random bytes, so that zero bytes are common.
        for (int k = static_cast<int>(rng() % 4); k > 0; --k) x &= ~(std::uint64_t{0xff} << (8 * (rng() % 8)));
        const std::uint64_t flags = zero_byte_flags(x);
        int first_zero = -1;
        for (int b = 0; b < 8 && first_zero < 0; ++b)
            if (((x >> (8 * b)) & 0xff) == 0) first_zero = b;
        if (first_zero < 0) {
            EXPECT_EQ(flags, 0U) << x;
        } else {
            ASSERT_NE(flags, 0U) << x;
            EXPECT_EQ(std::countr_zero(flags) / 8, first_zero) << x;
        }
    }
}

TEST(SimdSearch, CountByteMatchesTheByteLoop) {
    std::mt19937 rng(23);
    for (int i = 0; i < 300; ++i) {
        // Lengths around the 4080-byte rounds of the counting loop.
        const std::size_t length = i % 3 == 0 ? rng() % 100 : rng() % 20000;
        const std::string text = random_text(rng, length, i % 2 == 0 ? "ab\n" : "abcdefgh\n\r");
        for (const char byte : {'\n', 'a', 'z'})
            EXPECT_EQ(count_byte(text.data(), text.size(), byte), count_byte_bytewise(text.data(), text.size(), byte));
    }
}

TEST(SimdSearch, BitCountMatchesThePortableOne) {
    std::mt19937_64 rng(29);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t x = i % 3 == 0 ? rng() & rng() & rng() : rng();
        std::size_t want = 0;
        for (int b = 0; b < 64; ++b) want += (x >> b) & 1;
        EXPECT_EQ(bit_count(x), want);
        EXPECT_EQ(bit_count_portable(x), want);
    }
}

// The quote finder reads up to its limit; it must still find nothing past `close`.
TEST(SimdSearch, FindQuoteMatchesMemchr) {
    std::mt19937 rng(31);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_text(rng, rng() % 80, i % 2 == 0 ? "ab\"" : "abcdefghijkl\"");
        const std::size_t close = text.empty() ? 0 : rng() % (text.size() + 1);
        const char* const p = text.data();
        const auto* want = static_cast<const char*>(std::memchr(p, '"', close));
        EXPECT_EQ(find_quote(p, p + close, p + text.size()), want) << text << " close " << close;
    }
}

}  // namespace

TEST(SimdSearch, AsciiPrefixMatchesTheByteLoop) {
    std::mt19937 rng(31);
    for (int i = 0; i < 3000; ++i) {
        // ASCII runs of every length around the 64- and 16-byte steps, ended by one high byte.
        const std::size_t length = rng() % 300;
        std::string text = random_text(rng, length, "abc,\n\x7f");
        if (length != 0 && i % 4 != 0) text[rng() % length] = static_cast<char>(0x80 | (rng() % 128));
        const std::size_t offset = length > 4 ? rng() % 4 : 0;  // unaligned starts too
        const char* p = text.data() + offset;
        const std::size_t n = text.size() - offset;
        const std::size_t want = ascii_prefix_bytewise(p, n);
        EXPECT_EQ(ascii_prefix(p, n), want);
        EXPECT_EQ(ascii_prefix_words(p, n), want);
    }
}
