// normalize_case and strip_whitespace with Unicode rules: a table of
// characters whose simple case mapping or White_Space status is worth
// pinning down, texts that are not UTF-8, and the all-ASCII fast paths
// against the per-character loops on random texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "clean/unicode_text_internal.hpp"
#include "test_clean_support.hpp"

namespace {

using namespace clean_test;

struct TextCase {
    const char* mode;  // "strip" or a case_type
    std::string in;
    std::string expected;
};

Frame apply(const char* mode, const Frame& frame, bool unicode) {
    if (std::string(mode) == "strip") return strip_whitespace(frame, std::nullopt, unicode);
    return normalize_case(frame, std::nullopt, mode, unicode);
}

class UnicodeText : public ::testing::TestWithParam<TextCase> {};

// Test names of the mode and the case's place: the texts are bytes of any value.
std::string case_name(const ::testing::TestParamInfo<TextCase>& info) {
    return std::string(info.param.mode) + "_" + std::to_string(info.index);
}

TEST_P(UnicodeText, MapsEachCell) {
    const auto& c = GetParam();
    const Frame out = apply(c.mode, frame_of({col("s", DType::STRING, {S(c.in), N})}), true);
    EXPECT_TRUE(same_cells(cells_of(out, "s"), {S(c.expected), N})) << c.mode << " of \"" << c.in << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Case, UnicodeText,
    ::testing::Values(
        TextCase{"lower", "\xc3\x96STERREICH", "\xc3\xb6sterreich"},        // ÖSTERREICH
        TextCase{"upper", "\xc3\xa9mile", "\xc3\x89MILE"},                  // émile
        TextCase{"lower", "\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90",  // МОСКВА
                 "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
        // Turkish: simple mapping knows no language, so I and i pair as in
        // English, dotted capital I lowers to plain i and dotless i uppers to I.
        TextCase{"lower", "\xc4\xb0STANBUL", "istanbul"},
        TextCase{"lower", "I\xc4\xb1", "i\xc4\xb1"},
        TextCase{"upper", "i\xc4\xb1", "II"},
        // German: sharp s has no one-character capital in simple mapping;
        // capital sharp s lowers to it.
        TextCase{"upper", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},
        TextCase{"lower", "\xe1\xba\x9e", "\xc3\x9f"},
        // Greek: capital sigma always lowers to the medial form; the final
        // form uppers to capital sigma.
        TextCase{"lower", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"},
        TextCase{"upper", "\xcf\x82\xcf\x83", "\xce\xa3\xce\xa3"},
        // Encoded lengths that change: turned a (2 -> 3 bytes), A with stroke,
        // the Kelvin sign (3 -> 1).
        TextCase{"upper", "\xc9\x90", "\xe2\xb1\xaf"},
        TextCase{"lower", "\xc8\xba", "\xe2\xb1\xa5"},
        TextCase{"lower", "\xe2\x84\xaa", "k"},
        TextCase{"upper", "\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 OK"},    // no case: unchanged
        TextCase{"title", "\xc3\xa9mile zola", "\xc3\x89mile Zola"},
        TextCase{"title", "\xc3\x96STERREICH", "\xc3\x96sterreich"},
        TextCase{"title", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\x9f\xce\xb4\xce\xbf\xcf\x83"},
        TextCase{"title", "\xc7\x86" "emal", "\xc7\x85" "emal"},            // dz digraph: its title form
        TextCase{"title", "\xc3\x9f" "e \xc3\x9f", "\xc3\x9f" "e \xc3\x9f"},
        TextCase{"title", "e\xcc\x81mile", "E\xcc\x81mile"},                 // a mark stays in its word
        TextCase{"title", "o\xe2\x80\x99neil", "O\xe2\x80\x99Neil"},         // right quote ends a word
        TextCase{"title", "o'neil 3rd", "O'neil 3rd"},                       // ASCII as without Unicode
        TextCase{"title", "a\xc2\xa0" "b\xe2\x80\x94" "c", "A\xc2\xa0" "B\xe2\x80\x94" "C"},
        TextCase{"title", "\xe5\x8c\x97\xe4\xba\xac city", "\xe5\x8c\x97\xe4\xba\xac City"},
        TextCase{"title", "a\vb\fc", "A\vB\fC"},
        // Bytes that are not UTF-8 stay; in title case they belong to a word.
        TextCase{"lower", "\xff" "ABC", "\xff" "abc"},
        TextCase{"lower", "A\xc3", "a\xc3"},                                  // cut short
        TextCase{"lower", "\xc0\x80" "A", "\xc0\x80" "a"},                   // overlong
        TextCase{"upper", "\xed\xa0\x80" "a", "\xed\xa0\x80" "A"},           // a surrogate
        TextCase{"upper", "\x80\xc3\xa9", "\x80\xc3\x89"},                   // lone continuation byte
        TextCase{"title", "\xff" "abc def", "\xff" "abc Def"},
        TextCase{"lower", "", ""}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Strip, UnicodeText,
    ::testing::Values(
        TextCase{"strip", "\xc2\xa0x\xc2\xa0", "x"},                                  // no-break space
        TextCase{"strip", "\xe3\x80\x80\xe5\x90\x8d\xe3\x80\x80", "\xe5\x90\x8d"},    // ideographic space
        TextCase{"strip", "\xe2\x80\x83 a b \xe2\x80\x89", "a b"},                    // em and thin space
        TextCase{"strip", "\xe2\x80\xaf\xe2\x81\x9f\xe1\x9a\x80x", "x"},
        TextCase{"strip", "\xc2\x85x\xe2\x80\xa8\xe2\x80\xa9", "x"},                  // next line, separators
        TextCase{"strip", "\v x \f", "x"},
        TextCase{"strip", "  a b \t\r\n", "a b"},
        TextCase{"strip", "\xc2\xa0 \xe3\x80\x80", ""},
        TextCase{"strip", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},                          // inside: kept
        TextCase{"strip", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},                          // zero width: not a blank
        TextCase{"strip", "\xef\xbb\xbfx", "\xef\xbb\xbfx"},                          // byte order mark
        TextCase{"strip", "a\xe3\x80\x80", "a"},
        TextCase{"strip", "\xa0x", "\xa0x"},                                          // 0xA0 alone is not UTF-8
        TextCase{"strip", " \xc2", "\xc2"},
        TextCase{"strip", "\xc2\xa0\xff \xc2\xa0", "\xff"},
        TextCase{"strip", "x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
        TextCase{"strip", "\xc2\xa0\xc2\xa0\xc2\xa0\xc2\xa0" "eight+ bytes\xe3\x80\x80", "eight+ bytes"},
        TextCase{"strip", "", ""}),
    case_name);

// Without the option nothing outside ASCII changes (and the module's cases
// stay as they were; see test_clean_values.cpp).
TEST(UnicodeTextOption, OffKeepsBytesOutsideAscii) {
    const Frame f = frame_of({col("s", DType::STRING, {S("\xc3\x96STERREICH"), S("\xc2\xa0x\xc2\xa0"), S("\vA\f")})});
    EXPECT_TRUE(same_cells(cells_of(normalize_case(f, std::nullopt, "lower"), "s"),
                           {S("\xc3\x96sterreich"), S("\xc2\xa0x\xc2\xa0"), S("\va\f")}));
    EXPECT_TRUE(same_cells(cells_of(strip_whitespace(f, std::nullopt), "s"),
                           {S("\xc3\x96STERREICH"), S("\xc2\xa0x\xc2\xa0"), S("\vA\f")}));
}

TEST(UnicodeTextOption, ErrorsAndOtherColumnsAsWithout) {
    const Frame f = frame_of({col("s", DType::STRING, {S("\xc3\x89")}), col("i", DType::INT64, {I(1), N})});
    EXPECT_EQ(message_of([&] { normalize_case(f, Names{"x"}, "bad", true); }), "Column not found: x");
    EXPECT_EQ(message_of([&] { normalize_case(f, std::nullopt, "Lower", true); }),
              "case must be 'lower', 'upper', or 'title'");
    EXPECT_EQ(message_of([&] { strip_whitespace(f, Names{"x"}, true); }), "Column not found: x");
    const Frame out = normalize_case(f, Names{"i"}, "lower", true);
    EXPECT_EQ(dump(out), dump(f));
}

// ---- random texts: the fast paths against the per-character loops ----------

constexpr detail::CaseMapping kMappings[] = {detail::CaseMapping::lower, detail::CaseMapping::upper,
                                             detail::CaseMapping::title};
const char* const kModes[] = {"lower", "upper", "title"};

// Texts of 0 to 40 bytes (the word loops' edges), drawn from `alphabet`.
std::vector<std::string> random_texts(std::mt19937& rng, const std::vector<std::string>& alphabet, std::size_t count) {
    std::uniform_int_distribution<std::size_t> length(0, 40);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < count; ++k) {
        std::string text;
        const std::size_t n = length(rng);
        while (text.size() < n) text += alphabet[pick(rng)];
        out.push_back(text);
    }
    return out;
}

Frame frame_of_texts(const std::vector<std::string>& texts) {
    Cells cells;
    for (const auto& t : texts) cells.push_back(S(t));
    cells.push_back(N);
    return frame_of({col("s", DType::STRING, cells)});
}

std::vector<std::string> ascii_alphabet() {
    std::vector<std::string> out;
    for (int c = 0; c < 128; ++c) out.emplace_back(1, static_cast<char>(c));
    // Blanks and separators more often than their share.
    for (const char* s : {" ", "\t", "\v", "\f", "\r", "\n", "-", ".", "/", "_", "  "}) out.emplace_back(s);
    return out;
}

TEST(UnicodeTextRandom, AsciiFastPathsEqualTheCharacterLoops) {
    std::mt19937 rng(20261216);
    const auto texts = random_texts(rng, ascii_alphabet(), 3000);
    const Frame f = frame_of_texts(texts);
    for (std::size_t m = 0; m < 3; ++m) {
        const Cells with = cells_of(normalize_case(f, std::nullopt, kModes[m], true), "s");
        // The C locale (the tests never set one): the ASCII rules.
        const Cells without = cells_of(normalize_case(f, std::nullopt, kModes[m], false), "s");
        std::string scratch;
        for (std::size_t r = 0; r < texts.size(); ++r) {
            const std::string loop(detail::map_case_unicode(texts[r], kMappings[m], scratch));
            ASSERT_TRUE(same_cells({with[r]}, {S(loop)})) << kModes[m] << " of \"" << texts[r] << '"';
            ASSERT_TRUE(same_cells({with[r]}, {without[r]})) << kModes[m] << " of \"" << texts[r] << '"';
        }
        EXPECT_EQ(with.back(), N);
    }
    const Cells stripped = cells_of(strip_whitespace(f, std::nullopt, true), "s");
    for (std::size_t r = 0; r < texts.size(); ++r) {
        const std::string loop(detail::strip_unicode(texts[r]));
        ASSERT_TRUE(same_cells({stripped[r]}, {S(loop)})) << "strip of \"" << texts[r] << '"';
    }
}

TEST(UnicodeTextRandom, MixedTextsEqualTheCharacterLoopsPerCell) {
    std::mt19937 rng(7);
    std::vector<std::string> alphabet = {"a", "Z", " ", "-", "'", "1", "\t", "\v",
                                         "\xc3\x89", "\xc3\xa9", "\xc2\xa0", "\xce\xa3", "\xcf\x82", "\xc4\xb0",
                                         "\xe3\x80\x80", "\xe2\x80\x83", "\xe2\x84\xaa", "\xc9\x90", "\xcc\x81",
                                         "\xf0\x9f\x98\x80", "\xff", "\x80", "\xc3", "\xe2\x80"};
    const auto texts = random_texts(rng, alphabet, 3000);
    const Frame f = frame_of_texts(texts);
    for (std::size_t m = 0; m < 3; ++m) {
        const Cells out = cells_of(normalize_case(f, std::nullopt, kModes[m], true), "s");
        std::string scratch;
        for (std::size_t r = 0; r < texts.size(); ++r) {
            const std::string loop(detail::map_case_unicode(texts[r], kMappings[m], scratch));
            ASSERT_TRUE(same_cells({out[r]}, {S(loop)})) << kModes[m] << " of \"" << texts[r] << '"';
        }
    }
    const Cells stripped = cells_of(strip_whitespace(f, std::nullopt, true), "s");
    for (std::size_t r = 0; r < texts.size(); ++r) {
        const std::string_view loop = detail::strip_unicode(texts[r]);
        ASSERT_TRUE(same_cells({stripped[r]}, {S(std::string(loop))})) << "strip of \"" << texts[r] << '"';
        // Stripping twice changes nothing more.
        ASSERT_EQ(detail::strip_unicode(loop), loop);
    }
}

// The decoder of the loops against the library's: every two-byte sequence,
// random longer ones, and every code point encoded and read back.
TEST(UnicodeTextRandom, DecoderAgreesWithTheLibrary) {
    const auto agree = [](const std::string& bytes) {
        char32_t ours = 0;
        const std::size_t length = detail::decode_utf8(bytes.data(), bytes.size(), ours);
        utf8proc_int32_t theirs = 0;
        const auto their_length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                                                   static_cast<utf8proc_ssize_t>(bytes.size()), &theirs);
        if (their_length <= 0) return length == 0;
        return length == static_cast<std::size_t>(their_length) && ours == static_cast<char32_t>(theirs);
    };
    for (int a = 0x80; a < 0x100; ++a) {
        ASSERT_TRUE(agree(std::string(1, static_cast<char>(a)))) << a;
        for (int b = 0; b < 0x100; ++b) ASSERT_TRUE(agree({static_cast<char>(a), static_cast<char>(b)})) << a << ' ' << b;
    }
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> lead(0xC0, 0xFF), next(0x70, 0xC5), size(3, 5);
    for (int k = 0; k < 200000; ++k) {
        std::string bytes(1, static_cast<char>(lead(rng)));
        for (int n = size(rng); static_cast<int>(bytes.size()) < n;) bytes += static_cast<char>(next(rng));
        ASSERT_TRUE(agree(bytes));
    }
    char buffer[4];
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::size_t length = detail::encode_utf8(cp, buffer);
        char32_t back = 0;
        ASSERT_EQ(detail::decode_utf8(buffer, length, back), length);
        ASSERT_EQ(back, cp);
        ASSERT_TRUE(agree(std::string(buffer, length)));
    }
}

TEST(UnicodeTextRandom, WhiteSpaceIsTheUnicodeSet) {
    // White_Space as Unicode lists it (PropList.txt).
    const std::vector<char32_t> listed = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                                          0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::size_t found = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (!detail::is_white_space(cp)) continue;
        ++found;
        EXPECT_NE(std::find(listed.begin(), listed.end(), cp), listed.end()) << std::hex << static_cast<std::uint32_t>(cp);
    }
    EXPECT_EQ(found, listed.size());
}

}  // namespace
