// Number and bool texts read as values, and one cell value converted to a
// column's type, against the C library and small models written out here.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/convert_cell.hpp"
#include "core/text_to_value.hpp"

using namespace tolvi;
using detail::CellConversion;
using detail::NumberKind;
using detail::TextCell;

namespace {

// strtoll on the text up to its first NUL: the value and the bytes read,
// nothing for no conversion or a range error.
struct CInt {
    // Empty when strtoll read nothing or reported ERANGE, so the optional also serves as the
    // success flag the readers under test are compared with.
    std::optional<std::int64_t> value;
    // Count of bytes strtoll consumed, compared with the count the library's own reader reports;
    // it stays 0 whenever value is empty.
    std::size_t used = 0;
};

// Reads through c_str(), so strtoll stops at the first NUL byte; a text such as "7", NUL, "5" is
// read as 7 with used 1, which is the reading the header comment promises.
CInt c_strtoll(const std::string& text) {
    const char* first = text.c_str();
    char* end = nullptr;
    // errno must be cleared first, because strtoll sets it only on failure; a leftover ERANGE from
    // an earlier call would otherwise mark a good read as out of range.
    errno = 0;
    const long long v = std::strtoll(first, &end, 10);
    // end == first means no number was found, as for "-" or "abc". On overflow strtoll returns the
    // clamped LLONG_MAX or LLONG_MIN with ERANGE; for example, "9223372036854775808" gives
    // LLONG_MAX, and the model turns that into no value rather than the clamped one.
    if (end == first || errno == ERANGE) return {};
    return {v, static_cast<std::size_t>(end - first)};
}

// strtod likewise, keeping subnormal results (exact, though flagged).
struct CDouble {
    std::optional<double> value;
    std::size_t used = 0;
};

CDouble c_strtod(const std::string& text) {
    const char* first = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(first, &end);
    if (end == first) return {};
    // ERANGE is refused only when the result collapsed to zero or infinity: "1e999" gives infinity
    // and "1e-400" gives zero, both refused, while a subnormal such as "4.9e-324", which the C
    // library may flag, keeps its value.
    if (errno == ERANGE && (v == 0.0 || std::isinf(v))) return {};
    return {v, static_cast<std::size_t>(end - first)};
}

// Compares the object bytes rather than using ==, so -0.0 and 0.0 count as different, which checks
// the sign of a read "-0"; NaNs match only with identical bits, so callers accept any NaN pair
// separately.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random texts over `alphabet`, most of them number-like (digits drawn more often).
std::vector<std::string> random_texts(std::uint32_t seed, const std::string& alphabet, int count) {
    // A fixed seed gives the same texts on every run, so any failing text reappears when the test
    // is rerun.
    std::mt19937 rng(seed);
    std::vector<std::string> texts;
    texts.reserve(count);
    for (int round = 0; round < count; ++round) {
        // Text lengths run from 0 to 25 bytes, the empty text included.
        const std::size_t n = rng() % 26;
        std::string t;
        for (std::size_t i = 0; i < n; ++i) {
            // One draw in three picks from the whole alphabet; the other two pick only from its
            // first ten bytes, which are the digits for every alphabet passed here.
            const std::size_t range = rng() % 3 == 0 ? alphabet.size() : 10;
            t += alphabet[rng() % range];
        }
        texts.push_back(t);
    }
    return texts;
}

// Digits first: random_texts draws from the first ten more often.
const std::string kNumberBytes = std::string("0123456789") + "-+.eE \tx\nXinfatyINFATYp" + std::string(1, '\0');

}  // namespace

// --- integers ---------------------------------------------------------------

TEST(TextToValue, LeadingInt64MatchesStrtoll) {
    std::vector<std::string> texts = random_texts(7101, kNumberBytes, 200000);
    // Hand-picked edges: the int64 maximum and one past it, the minimum and one below, long runs
    // of leading zeros in front of values that still fit, sign and blank mixes, and texts that
    // start with a byte that is not a digit.
    for (const std::string t : {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                "-9223372036854775809", "00000000000000000000000009", " \t+12x", "+-1", "-",
                                "99999999999999999999", "9999999999999999999", "18446744073709551616",
                                "-000000000000000000009223372036854775808", "0000000000000000000009223372036854775807",
                                "000000000000000000009223372036854775808", "  \t-0042abc", "\xa0" "5", "A5", "@5"})
        texts.push_back(t);
    for (const auto& t : texts) {
        const CInt want = c_strtoll(t);
        std::int64_t v = 0;
        std::size_t used = 0;
        // ASSERT stops the test at the first disagreement about whether any integer was read at
        // all. The text is printed in quotes so that leading or trailing blanks stay visible.
        ASSERT_EQ(detail::leading_int64(t, v, used), want.value.has_value()) << '"' << t << '"';
        // For a refused text, neither v nor used carries anything to compare.
        if (!want.value) continue;
        EXPECT_EQ(v, *want.value) << t;
        EXPECT_EQ(used, want.used) << t;
        std::int64_t p = 0;
        // Every text with a leading integer must also pass parse_int64 with the same value; for
        // example, "12abc" gives 12.
        EXPECT_TRUE(detail::parse_int64(t, p));
        EXPECT_EQ(p, v) << t;
    }
}

// The integer read asks the locale only about bytes that may be white space.
TEST(TextToValue, EverySpaceByteIsAskedAbout) {
    // Walks every unsigned char value through isspace. may_be_space may flag extra bytes but must
    // never miss a space byte, or leading_int64 would stop at a blank that strtoll skips.
    for (int c = 0; c < 256; ++c)
        if (std::isspace(c)) EXPECT_TRUE(detail::may_be_space[c]) << c;
}

// parse_int64 is std::stoll without the exceptions.
TEST(TextToValue, ParseInt64IsStollWithoutThrowing) {
    // "", " ", "abc" and "-" make stoll throw invalid_argument, and the 20-digit text throws
    // out_of_range. "12abc" and "1e3" read only their prefix, "0x1A" gives 0 in base 10, and
    // "\v\f\r 3" shows that every kind of leading white space is skipped.
    for (const std::string t : {"42", " 42", "+7", "-7", "007", "12abc", "1e3", "0x1A", "", "abc", " ", "-",
                                "99999999999999999999", "-9223372036854775808", "\v\f\r 3"}) {
        std::optional<long long> want;
        // invalid_argument and out_of_range both derive from std::exception; catching leaves want
        // empty, so a refusal is expected.
        try {
            want = std::stoll(t);
        } catch (const std::exception&) {
        }
        // v starts at -1, and its value is checked only when stoll produced one.
        std::int64_t v = -1;
        EXPECT_EQ(detail::parse_int64(t, v), want.has_value()) << t;
        if (want) EXPECT_EQ(v, *want) << t;
    }
}

// --- doubles ----------------------------------------------------------------

TEST(TextToValue, LeadingDoubleMatchesStrtod) {
    std::vector<std::string> texts = random_texts(7102, kNumberBytes, 200000);
    // Long mantissas and exponents at the edges of the fast paths and of the range.
    const std::string digits = "12345678901234567890123456789";
    // n takes the values 1, 4, 7 up to 28, so the mantissas cross from short lengths to lengths
    // well past 19 digits. Each is paired with every listed exponent, from none to one far beyond
    // the double range.
    for (std::size_t n = 1; n < digits.size(); n += 3) {
        for (const char* exponent : {"", "e22", "e-22", "e23", "e308", "e309", "e-307", "e-320", "e-330", "e99999"}) {
            texts.push_back(digits.substr(0, n) + exponent);
            texts.push_back("-0." + digits.substr(0, n) + exponent);
            // n zeros, a point, the exponent, then "kg". The letters force a partial read; for
            // example, "00.e22kg" reads 0 and uses 6 bytes, the zero making every exponent
            // harmless.
            texts.push_back(std::string(n, '0') + "." + exponent + "kg");
        }
    }
    for (const std::string t : {"3.5kg", "0x1A", "0X1p3", "inf", "-Infinity", "nan", "NaN(123)", "1e999", "1e-400",
                                "4.9e-324", "2.2250738585072014e-308", " 2.5", "+.5", "1.5e+", "1.5e", ".", "-.", "-0",
                                "0e99999", "00x1", "1..5"})
        texts.push_back(t);
    for (const auto& t : texts) {
        const CDouble want = c_strtod(t);
        // Both settings of point_is_dot must give exactly strtod's reading for these texts, so the
        // flag must not change how such texts are read.
        for (const bool point_is_dot : {true, false}) {
            double v = 0.0;
            std::size_t used = 0;
            ASSERT_EQ(detail::leading_double(t, v, used, point_is_dot), want.value.has_value()) << '"' << t << '"';
            if (!want.value) continue;
            // A NaN from "nan" or "NaN(123)" may differ from strtod's in sign or payload bits, so
            // any two NaNs are accepted; every other value must match bit for bit.
            EXPECT_TRUE(same_bits(v, *want.value) || (std::isnan(v) && std::isnan(*want.value))) << t << " " << v;
            EXPECT_EQ(used, want.used) << t;
        }
        // parse_double is checked only for agreeing on success, not on the value it gives.
        double p = 0.0;
        EXPECT_EQ(detail::parse_double(t, p), want.value.has_value()) << t;
    }
}

// The readings a cast of texts to float64 relies on.
TEST(TextToValue, LeadingDoubleTable) {
    struct Case {
        std::string text;
        std::optional<double> value;
        std::size_t used;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rows worth noting: "1.5e+" has an exponent with no digits, so only 3 bytes are used. The
    // text 7, NUL, 5 stops at the NUL after 1 byte. "1e999" and "1e-400" are refused as out of
    // range, and "0x1A" is read as a hexadecimal 26.
    for (const Case& c : std::vector<Case>{{"3.5kg", 3.5, 3},
                                           {"1e5", 1e5, 3},
                                           {"0x1A", 26.0, 4},
                                           {"inf", inf, 3},
                                           {"-Infinity", -inf, 9},
                                           {" 2.5", 2.5, 4},
                                           {"+.5", 0.5, 3},
                                           {"1.5e+", 1.5, 3},
                                           {"4.9e-324", 4.9e-324, 8},
                                           {std::string("7\0" "5", 3), 7.0, 1},
                                           {"1e999", std::nullopt, 0},
                                           {"1e-400", std::nullopt, 0},
                                           {"abc", std::nullopt, 0},
                                           {"", std::nullopt, 0},
                                           {".", std::nullopt, 0}}) {
        double v = 0.0;
        std::size_t used = 0;
        ASSERT_EQ(detail::leading_double(c.text, v, used), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_EQ(v, *c.value) << c.text;
            EXPECT_EQ(used, c.used) << c.text;
        }
    }
    // NaN is checked apart from the table, since EXPECT_EQ never holds for two NaNs.
    double v = 0.0;
    std::size_t used = 0;
    ASSERT_TRUE(detail::leading_double("nan", v, used));
    EXPECT_TRUE(std::isnan(v));
}

// --- which number a whole text is ------------------------------------------

TEST(TextToValue, ClassifyNumberMatchesTheCLibrary) {
    std::vector<std::string> texts = random_texts(7103, kNumberBytes, 200000);
    for (const std::string t : {"9223372036854775808", "-9223372036854775809", "0x1A", " 1", "+1", "1 ", "inf", "nan",
                                "-nan", "-inf", "infinity", "1e999", "- 1", "-+1"})
        texts.push_back(t);
    for (const auto& t : texts) {
        // Texts with a NUL are skipped, because strtoll and strtod would stop there and judge only
        // a prefix, whereas classify_number sees the whole text.
        if (t.find('\0') != std::string::npos) continue;  // the C functions stop at a NUL
        const char* first = t.c_str();
        const char* last = first + t.size();
        char* end = nullptr;
        errno = 0;
        // The integer reading wins when it consumes the whole text within range; otherwise strtod
        // must consume it whole. For example, "9223372036854775808" overflows and becomes FLOAT64,
        // " 1" is INT64 because leading blanks are skipped, and "1 " is NONE because neither
        // function consumes the trailing blank.
        std::strtoll(first, &end, 10);
        NumberKind want = NumberKind::NONE;
        if (end != first && end == last && errno != ERANGE) {
            want = NumberKind::INT64;
        } else {
            std::strtod(first, &end);
            if (end != first && end == last) want = NumberKind::FLOAT64;
        }
        EXPECT_EQ(detail::classify_number(t), want) << '"' << t << '"';
    }
}

// --- bools ------------------------------------------------------------------

TEST(TextToValue, BoolTexts) {
    struct Case {
        std::string text;
        std::optional<bool> word;        // bool_text
        std::optional<bool> word_digit;  // bool_or_digit_text
        // Defaults from the fields before it, which aggregate initialisation has already set: true
        // only for a word reading true or for exactly "1". So "TRUE" and "1" give true, while "01"
        // and "0" give false.
        bool true_or_one = word.value_or(false) || text == "1";
    };
    // Refused rows include blanks on either side, a text ending in a byte outside ASCII, and
    // "true" followed by a NUL, which shows the readers look at the full length and do not stop at
    // the NUL.
    for (const Case& c : std::vector<Case>{{"true", true, true},
                                           {"TRUE", true, true},
                                           {"tRuE", true, true},
                                           {"False", false, false},
                                           {"FALSE", false, false},
                                           {"1", std::nullopt, true},
                                           {"0", std::nullopt, false},
                                           {"01", std::nullopt, std::nullopt},
                                           {"yes", std::nullopt, std::nullopt},
                                           {"t", std::nullopt, std::nullopt},
                                           {" true", std::nullopt, std::nullopt},
                                           {"true ", std::nullopt, std::nullopt},
                                           {"", std::nullopt, std::nullopt},
                                           {"tru\xc5", std::nullopt, std::nullopt},
                                           {std::string("true\0", 5), std::nullopt, std::nullopt}}) {
        bool v = false;
        EXPECT_EQ(detail::bool_text(c.text, v), c.word.has_value()) << c.text;
        if (c.word) EXPECT_EQ(v, *c.word) << c.text;
        EXPECT_EQ(detail::bool_or_digit_text(c.text, v), c.word_digit.has_value()) << c.text;
        if (c.word_digit) EXPECT_EQ(v, *c.word_digit) << c.text;
        EXPECT_EQ(detail::true_or_one_text(c.text), c.true_or_one) << c.text;
    }
}

// --- one cell in a column's type -------------------------------------------

namespace {

// The whole-text readings as the standard conversions give them: the text
// consumed whole, any failure of the conversion a refusal.
std::optional<std::int64_t> model_whole_int(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used, 10);
        // stoll skips leading white space and accepts a sign, so " +7" is taken, but used must
        // reach the end, so "7 " and "7.0" are refused.
        if (used == text.size()) return v;
    } catch (const std::logic_error&) {
    }
    // Reached both for a partial read and after a caught invalid_argument or out_of_range, both of
    // which derive from logic_error.
    return std::nullopt;
}

std::optional<double> model_whole_double(const std::string& text) {
    const CDouble c = c_strtod(text);
    // Built on c_strtod, so overflow to infinity and underflow to zero are refusals here; "1e999"
    // gives no value.
    if (c.value && c.used == text.size()) return c.value;
    return std::nullopt;
}

template <class T>
std::pair<CellConversion, T> convert(const CellValue& value, TextCell texts) {
    // out starts value-initialised and is returned even on refusal; callers compare it only when
    // the result is VALUE.
    T out{};
    const CellConversion result = detail::convert_cell(value, texts, out);
    return {result, out};
}

}  // namespace

// Random texts as fill values of INT64 and FLOAT64 columns against the models.
TEST(ConvertCell, WholeTextsMatchTheStandardConversions) {
    for (const auto& t : random_texts(7104, kNumberBytes, 100000)) {
        const auto want_int = model_whole_int(t);
        // The string converts to a CellValue. WHOLE marks text cells as allowed to be read as
        // whole texts, and the model decides which texts must succeed.
        const auto [int_result, i] = convert<std::int64_t>(t, TextCell::WHOLE);
        ASSERT_EQ(int_result == CellConversion::VALUE, want_int.has_value()) << '"' << t << '"';
        if (want_int) EXPECT_EQ(i, *want_int) << t;

        const auto want_double = model_whole_double(t);
        const auto [double_result, d] = convert<double>(t, TextCell::WHOLE);
        ASSERT_EQ(double_result == CellConversion::VALUE, want_double.has_value()) << '"' << t << '"';
        // Any NaN result is accepted, since texts like "nan" read to a NaN whose bits the model
        // does not pin down.
        if (want_double) EXPECT_TRUE(same_bits(d, *want_double) || std::isnan(d)) << t;

        // A refused text gives nothing whatever it holds.
        EXPECT_EQ((convert<std::int64_t>(t, TextCell::REFUSED).first), CellConversion::TEXT_REFUSED);
        // Under REFUSED, every text must come back TEXT_REFUSED, for the integer and bool targets
        // alike.
        EXPECT_EQ((convert<bool>(t, TextCell::REFUSED).first), CellConversion::TEXT_REFUSED);
    }
}

struct ConvertCase {
    CellValue value;
    DType target;
    TextCell texts;
    CellConversion result;
    // Only compared when result is VALUE; refused rows leave it as the null cell.
    CellValue want;  // the value when result is VALUE
};

class ConvertCellTable : public ::testing::TestWithParam<ConvertCase> {};

// The switch picks the output type from the target dtype, and the default branch covers BOOL.
// std::tie assigns the pair, turning the typed value back into a CellValue for comparison.
TEST_P(ConvertCellTable, Converts) {
    const ConvertCase& c = GetParam();
    CellValue got;
    CellConversion result = CellConversion::VALUE;
    switch (c.target) {
        case DType::STRING: std::tie(result, got) = convert<std::string>(c.value, c.texts); break;
        case DType::INT64: std::tie(result, got) = convert<std::int64_t>(c.value, c.texts); break;
        case DType::FLOAT64: std::tie(result, got) = convert<double>(c.value, c.texts); break;
        default: std::tie(result, got) = convert<bool>(c.value, c.texts); break;
    }
    // ASSERT, so that got is never compared after an unexpected result.
    ASSERT_EQ(result, c.result);
    if (result == CellConversion::VALUE) EXPECT_EQ(got, c.want);
}

namespace {

// One-letter builders and short constant names keep each table row on one line.
CellValue S(const char* s) { return std::string(s); }
CellValue I(std::int64_t v) { return v; }
CellValue D(double v) { return v; }
CellValue B(bool v) { return v; }
constexpr auto OK = CellConversion::VALUE;
constexpr auto TEXT = CellConversion::TEXT_REFUSED;
constexpr auto RANGE = CellConversion::OUT_OF_RANGE;
constexpr auto WHOLE = TextCell::WHOLE;
constexpr auto REFUSED = TextCell::REFUSED;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Rows worth noting: 2.5 as a string gets six decimals, "2.500000". -2^63 converts exactly to the
// int64 minimum, while +2^63 is one past the maximum and gives OUT_OF_RANGE. NaN into a bool is
// true because it is non-zero, and " +7" is accepted but "7 " is not.
INSTANTIATE_TEST_SUITE_P(
    Values, ConvertCellTable,
    ::testing::Values(
        // The null cell gives the placeholder.
        ConvertCase{CellValue{}, DType::STRING, REFUSED, OK, S("")},
        ConvertCase{CellValue{}, DType::INT64, WHOLE, OK, I(0)},
        ConvertCase{CellValue{}, DType::BOOL, REFUSED, OK, B(false)},
        // Into text: every value as its text.
        ConvertCase{S("a b"), DType::STRING, REFUSED, OK, S("a b")},
        ConvertCase{I(-42), DType::STRING, REFUSED, OK, S("-42")},
        ConvertCase{D(2.5), DType::STRING, WHOLE, OK, S("2.500000")},
        ConvertCase{D(kNaN), DType::STRING, WHOLE, OK, S("nan")},
        ConvertCase{B(false), DType::STRING, REFUSED, OK, S("false")},
        // Texts into numbers and bools.
        ConvertCase{S("7"), DType::INT64, REFUSED, TEXT, {}},
        ConvertCase{S("7"), DType::INT64, WHOLE, OK, I(7)},
        ConvertCase{S(" +7"), DType::INT64, WHOLE, OK, I(7)},
        ConvertCase{S("7 "), DType::INT64, WHOLE, TEXT, {}},
        ConvertCase{S("7.0"), DType::INT64, WHOLE, TEXT, {}},
        ConvertCase{S(""), DType::INT64, WHOLE, TEXT, {}},
        ConvertCase{S("99999999999999999999"), DType::INT64, WHOLE, TEXT, {}},
        ConvertCase{S("-9223372036854775808"), DType::INT64, WHOLE, OK, I(std::numeric_limits<std::int64_t>::min())},
        ConvertCase{S("1e3"), DType::FLOAT64, WHOLE, OK, D(1000.0)},
        ConvertCase{S("0x10"), DType::FLOAT64, WHOLE, OK, D(16.0)},
        ConvertCase{S("-inf"), DType::FLOAT64, WHOLE, OK, D(-kInf)},
        ConvertCase{S("1.5x"), DType::FLOAT64, WHOLE, TEXT, {}},
        ConvertCase{S("1e999"), DType::FLOAT64, WHOLE, TEXT, {}},
        ConvertCase{S("2.5"), DType::FLOAT64, REFUSED, TEXT, {}},
        ConvertCase{S("TRUE"), DType::BOOL, WHOLE, OK, B(true)},
        ConvertCase{S("0"), DType::BOOL, WHOLE, OK, B(false)},
        ConvertCase{S("yes"), DType::BOOL, WHOLE, TEXT, {}},
        ConvertCase{S("true"), DType::BOOL, REFUSED, TEXT, {}},
        // Numbers into numbers: doubles truncate toward zero where they fit.
        ConvertCase{D(2.9), DType::INT64, REFUSED, OK, I(2)},
        ConvertCase{D(-2.9), DType::INT64, WHOLE, OK, I(-2)},
        ConvertCase{D(-9223372036854775808.0), DType::INT64, REFUSED, OK, I(std::numeric_limits<std::int64_t>::min())},
        ConvertCase{D(9223372036854775808.0), DType::INT64, REFUSED, RANGE, {}},
        ConvertCase{D(kNaN), DType::INT64, WHOLE, RANGE, {}},
        ConvertCase{D(-kInf), DType::INT64, REFUSED, RANGE, {}},
        ConvertCase{I(-5), DType::FLOAT64, REFUSED, OK, D(-5.0)},
        ConvertCase{B(true), DType::INT64, REFUSED, OK, I(1)},
        ConvertCase{B(false), DType::FLOAT64, WHOLE, OK, D(0.0)},
        // Numbers into bools: non-zero is true, NaN included.
        ConvertCase{I(-3), DType::BOOL, REFUSED, OK, B(true)},
        ConvertCase{I(0), DType::BOOL, REFUSED, OK, B(false)},
        ConvertCase{D(0.0), DType::BOOL, WHOLE, OK, B(false)},
        ConvertCase{D(kNaN), DType::BOOL, REFUSED, OK, B(true)},
        ConvertCase{B(true), DType::BOOL, REFUSED, OK, B(true)}));

// --- strict whole texts -------------------------------------------------------

namespace {

// The strict forms written out by hand: a sign, then digits (int64) or a
// decimal number or word (float64); nothing else anywhere.
bool strict_int_form(const std::string& t) {
    // A single optional sign, then one or more digits and nothing else; blanks are not allowed,
    // and "+" alone ends with i at the end and is refused.
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// The text after the sign is lower-cased, so the words match in any case: "+NaN" and "-Infinity"
// pass, but "nan(1)" and "infinit" do not.
bool strict_double_form(const std::string& t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    std::string rest = t.substr(i);
    for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
    // digits counts digits on both sides of the point, so "1." and ".5" pass while "." and "+."
    // have none and fail.
    std::size_t digits = 0;
    std::size_t k = 0;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k, ++digits;
    if (k < rest.size() && rest[k] == '.') {
        ++k;
        while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k, ++digits;
    }
    if (digits == 0) return false;
    // After lower-casing, 'e' also covers 'E'. The exponent needs at least one digit after its
    // optional sign, so "1e" and "1e+" are refused.
    if (k < rest.size() && rest[k] == 'e') {
        ++k;
        if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) ++k;
        const std::size_t first = k;
        while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
        if (k == first) return false;
    }
    // Anything left over fails the form, for example "1_000", "1,5", "5 " or "0x1A".
    return k == rest.size();
}

std::optional<std::int64_t> model_strict_int(const std::string& t) {
    if (!strict_int_form(t)) return std::nullopt;
    // For example, "9223372036854775808" has the right form but overflows, so the model gives no
    // value.
    return c_strtoll(t).value;  // the form is read whole; only the range can fail
}

std::optional<double> model_strict_double(const std::string& t) {
    if (!strict_double_form(t)) return std::nullopt;
    // c_strtod refuses overflow and underflow to zero, so "1e309" and "1e-400" give nothing here,
    // while "0e-400" is an exact zero that strtod reads without ERANGE and is accepted.
    return c_strtod(t).value;
}

// Whether a reader takes a text as its model does, with the same value.
template <class T, class Read, class Model>
void expect_like_model(const std::string& t, const Read& read, const Model& model) {
    T value{};
    const std::optional<T> want = model(t);
    // Both readers must agree on acceptance before values are compared; the quoted text shows any
    // blanks.
    ASSERT_EQ(read(t, value), want.has_value()) << '"' << t << '"';
    if (!want) return;
    // Doubles are compared by bits, so a "-0" read as +0.0 fails; any two NaNs pass.
    if constexpr (std::is_same_v<T, double>)
        EXPECT_TRUE(same_bits(value, *want) || (std::isnan(value) && std::isnan(*want))) << '"' << t << '"';
    else
        EXPECT_EQ(value, *want) << '"' << t << '"';
}

}  // namespace

TEST(TextToValue, StrictWholeTextsMatchTheModel) {
    std::vector<std::string> texts = random_texts(7105, kNumberBytes, 200000);
    for (const char* t : {"0", "+0", "-0", "007", "+5", "-5", "+-5", "5 ", " 5", "9223372036854775807",
                          "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "12abc",
                          "1e3", "0x1A", "1.", ".5", "-.5", ".", "+.", "1e", "1e+", "1e-5", "1E+05", "inf",
                          "-Infinity", "+NaN", "nan(1)", "infinit", "1e308", "1e309", "-1e309", "4.9e-324",
                          "2.2250738585072014e-308", "1e-400", "0e-400", "0.000e999", "1_000", "1,5",
                          "123456789012345678901234567890", "0.1234567890123456789", "\xc2\xa0" "5"}) {
        texts.emplace_back(t);
    }
    for (const auto& t : texts) {
        // The lambdas give each detail reader the read(text, value) shape expect_like_model calls,
        // the std::string converting to string_view.
        expect_like_model<std::int64_t>(t, [](std::string_view s, std::int64_t& v) { return detail::whole_int64(s, v); },
                                        model_strict_int);
        expect_like_model<double>(t, [](std::string_view s, double& v) { return detail::whole_double(s, v); },
                                  model_strict_double);
    }
}

TEST(TextToValue, StrictBoolTexts) {
    for (const char* t : {"true", "TRUE", "tRuE", "false", "False", "1", "0"}) {
        bool v = false;
        EXPECT_TRUE(detail::bool_or_digit_text(t, v)) << t;
        EXPECT_EQ(v, t[0] == '1' || t[0] == 't' || t[0] == 'T') << t;
    }
    for (const char* t : {"", "yes", "t", "f", "no", " true", "true ", "01", "2", "-1", "truee", "fals"}) {
        bool v = false;
        EXPECT_FALSE(detail::bool_or_digit_text(t, v)) << t;
    }
}

// --- the reading grammar -------------------------------------------------------

namespace {

// The grammar written as regular expressions, the values by the C library
// (strtod rounds past the double range to infinity or zero, as the grammar
// does; the test runs in the "C" locale).
const std::regex kIntForm(R"([ \t]*([+-]?[0-9]+)[ \t]*)");
// Blanks are only space and tab. The number is digits with an optional point, or a point then
// digits, with an optional exponent that needs digits; the alternative is one of the three words
// in any case. Hexadecimal, separators and "nan(...)" do not match.
const std::regex kFloatForm(R"([ \t]*([+-]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]|[iI][nN][fF][iI][nN][iI][tT][yY]|[nN][aA][nN]))[ \t]*)");
const std::regex kBoolForm(R"([ \t]*([tT][rR][uU][eE]|[fF][aA][lL][sS][eE])[ \t]*)");

std::optional<std::int64_t> model_int(const std::string& t) {
    std::smatch m;
    if (!std::regex_match(t, m, kIntForm)) return std::nullopt;
    // m[1] is the signed number without its blanks. A value past int64 gives no integer, so for
    // example "9223372036854775808" falls through to the float form in model_kind.
    return c_strtoll(m[1].str()).value;  // nothing for a value out of range
}

std::optional<double> model_double(const std::string& t) {
    std::smatch m;
    if (!std::regex_match(t, m, kFloatForm)) return std::nullopt;
    // Plain strtod with no range refusal, so "1e999" gives infinity and "1e-999" gives zero, as
    // the grammar requires.
    return std::strtod(m[1].str().c_str(), nullptr);
}

std::optional<bool> model_bool(const std::string& t) {
    std::smatch m;
    if (!std::regex_match(t, m, kBoolForm)) return std::nullopt;
    // The captured word's first letter decides the value: t or T means true, f or F means false.
    return m[1].str()[0] == 't' || m[1].str()[0] == 'T';
}

// The integer form is tried first, so "12" is INT64 even though it also matches the float form.
NumberKind model_kind(const std::string& t) {
    if (model_int(t)) return NumberKind::INT64;
    if (model_double(t)) return NumberKind::FLOAT64;
    return NumberKind::NONE;
}

bool same_double(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

// Every text goes through all four strict readers, each against its own regex model.
void expect_grammar(const std::string& t) {
    expect_like_model<std::int64_t>(t, [](std::string_view s, std::int64_t& v) { return detail::strict_int64(s, v); },
                                    model_int);
    expect_like_model<double>(t, [](std::string_view s, double& v) { return detail::strict_double(s, v); },
                              model_double);
    expect_like_model<bool>(t, [](std::string_view s, bool& v) { return detail::strict_bool(s, v); }, model_bool);
    EXPECT_EQ(detail::strict_number_kind(t), model_kind(t)) << '"' << t << '"';
}

}  // namespace

struct GrammarCase {
    const char* text;
    NumberKind kind;
    std::optional<std::int64_t> int64;
    std::optional<double> float64;
    std::optional<bool> flag;
};

class GrammarTable : public ::testing::TestWithParam<GrammarCase> {};

// Each row fixes the kind and every reader's outcome; an empty optional means that reader must
// refuse the text.
TEST_P(GrammarTable, ReadsTheText) {
    const GrammarCase& c = GetParam();
    std::int64_t i = 0;
    double d = 0.0;
    bool b = false;
    // Texts are passed as const char*, so a row cannot hold a NUL byte.
    EXPECT_EQ(detail::strict_number_kind(c.text), c.kind);
    EXPECT_EQ(detail::strict_int64(c.text, i), c.int64.has_value());
    if (c.int64) EXPECT_EQ(i, *c.int64);
    EXPECT_EQ(detail::strict_double(c.text, d), c.float64.has_value());
    // same_double lets NaN rows match, and it also keeps -0.0 apart from 0.0 for "-0" and
    // "-1e-999".
    if (c.float64) EXPECT_TRUE(same_double(d, *c.float64)) << d;
    EXPECT_EQ(detail::strict_bool(c.text, b), c.flag.has_value());
    if (c.flag) EXPECT_EQ(b, *c.flag);
}

constexpr auto INT = NumberKind::INT64;
constexpr auto FLOAT = NumberKind::FLOAT64;
constexpr auto NONE = NumberKind::NONE;

// Rows worth noting: "\n12" and "12\r" are refused because only space and tab count as blanks.
// "-0" is an integer 0 but reads as -0.0 as a double. Digits past the int64 range become a FLOAT64
// text.
INSTANTIATE_TEST_SUITE_P(
    Texts, GrammarTable,
    ::testing::Values(
        // Blanks (space and tab, nothing else) around any value.
        GrammarCase{"12", INT, 12, 12.0, {}}, GrammarCase{" 12", INT, 12, 12.0, {}},
        GrammarCase{"12 ", INT, 12, 12.0, {}}, GrammarCase{"\t-7\t ", INT, -7, -7.0, {}},
        GrammarCase{"+7", INT, 7, 7.0, {}}, GrammarCase{"007", INT, 7, 7.0, {}},
        GrammarCase{"-0", INT, 0, -0.0, {}}, GrammarCase{"\n12", NONE, {}, {}, {}},
        GrammarCase{"12\r", NONE, {}, {}, {}}, GrammarCase{"\xc2\xa0" "12", NONE, {}, {}, {}},
        GrammarCase{" 1.5 ", FLOAT, {}, 1.5, {}}, GrammarCase{".5", FLOAT, {}, 0.5, {}},
        GrammarCase{"5.", FLOAT, {}, 5.0, {}}, GrammarCase{"-2.5E-3", FLOAT, {}, -0.0025, {}},
        GrammarCase{"1e3", FLOAT, {}, 1000.0, {}}, GrammarCase{"1e", NONE, {}, {}, {}},
        GrammarCase{".", NONE, {}, {}, {}}, GrammarCase{"+", NONE, {}, {}, {}}, GrammarCase{"", NONE, {}, {}, {}},
        GrammarCase{"   ", NONE, {}, {}, {}},
        // No hexadecimal, no separators, nothing after the number.
        GrammarCase{"0x1A", NONE, {}, {}, {}}, GrammarCase{"1,000", NONE, {}, {}, {}},
        GrammarCase{"1_000", NONE, {}, {}, {}}, GrammarCase{"1 000", NONE, {}, {}, {}},
        GrammarCase{"12abc", NONE, {}, {}, {}}, GrammarCase{"3.5kg", NONE, {}, {}, {}},
        GrammarCase{"nan(1)", NONE, {}, {}, {}}, GrammarCase{"infinit", NONE, {}, {}, {}},
        // The words, in any case and with a sign.
        GrammarCase{"inf", FLOAT, {}, kInf, {}}, GrammarCase{" -Infinity", FLOAT, {}, -kInf, {}},
        GrammarCase{"NaN", FLOAT, {}, kNaN, {}}, GrammarCase{"+nan", FLOAT, {}, kNaN, {}},
        // Past the ranges: digits past int64 are a float64 text; a float
        // beyond the double range is its infinity, below it a zero.
        GrammarCase{"9223372036854775807", INT, std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0, {}},
        GrammarCase{"-9223372036854775808", INT, std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0, {}},
        GrammarCase{"9223372036854775808", FLOAT, {}, 9223372036854775808.0, {}},
        GrammarCase{"99999999999999999999", FLOAT, {}, 1e20, {}},
        GrammarCase{"1e999", FLOAT, {}, kInf, {}}, GrammarCase{"-1e999", FLOAT, {}, -kInf, {}},
        GrammarCase{"1e-999", FLOAT, {}, 0.0, {}}, GrammarCase{"-1e-999", FLOAT, {}, -0.0, {}},
        GrammarCase{"4.9e-324", FLOAT, {}, 4.9e-324, {}},
        GrammarCase{"0.0000000000000000000000000000000000001e-300", FLOAT, {}, 0.0, {}},
        GrammarCase{"100000000000000000000000000e300", FLOAT, {}, kInf, {}},
        // Bools: true and false in any case, blanks around; no 1 / 0 words.
        GrammarCase{"true", NONE, {}, {}, true}, GrammarCase{" TRUE\t", NONE, {}, {}, true},
        GrammarCase{"False", NONE, {}, {}, false}, GrammarCase{"t", NONE, {}, {}, {}},
        GrammarCase{"yes", NONE, {}, {}, {}}, GrammarCase{"1", INT, 1, 1.0, {}}));

TEST(TextToValue, GrammarMatchesTheModel) {
    // The alphabet adds the letters of true and false so that bool words turn up, while the ten
    // digits in front stay the most frequent draws.
    std::vector<std::string> texts = random_texts(2107, kNumberBytes + "truefalsTRUEFALS", 200000);
    // A second batch from a different seed, using digits, blanks, signs, point, exponent letters
    // and comma, to probe separators and blank placement.
    for (const auto& t : random_texts(2108, std::string("0123456789") + " \t+-.eE,", 100000)) texts.push_back(t);
    for (const auto& t : texts) expect_grammar(t);
}

TEST(TextToValue, GrammarWithADecimalComma) {
    // With the comma mode on, texts that contain a '.' must be refused, "1,5,0" fails as "1.5.0"
    // would, and "12" and "inf" still read.
    for (const char* t : {"1,5", " -1,5 ", ",5", "5,", "1,5e3", "1.5", "1,5,0", "inf", "12", ",", "1,e"}) {
        std::string dotted(t);
        const bool has_point = dotted.find('.') != std::string::npos;
        for (char& c : dotted)
            if (c == ',') c = '.';
        double d = 0.0;
        double want = 0.0;
        const bool read = detail::strict_double(t, d, true);
        // The model swaps every comma for a point and reads with the default point, unless the
        // text already had a point.
        const bool model = !has_point && detail::strict_double(dotted, want);
        ASSERT_EQ(read, model) << t;
        if (read) EXPECT_TRUE(same_double(d, want)) << t;
        // The kind reader with the comma flag must find a number exactly where the model accepts
        // the text.
        EXPECT_EQ(detail::strict_number_kind(t, true) != NumberKind::NONE, model) << t;
    }
}

// The word-at-a-time digit reader against its plain twin: every length, and
// bytes next to the digits (and those whose high half is 3) that a wrong
// test or a carry between bytes would let through.
TEST(TextToValue, EightDigitsMatchesItsPlainTwin) {
    // Beside the ten digits, the set holds their ASCII neighbours, several high bytes and a NUL,
    // so that a wrong digit check cannot pass unnoticed.
    const std::string bytes = std::string("0123456789") + "/:;?" + "\x06\xf9\xfa\xff\xc9\xd0" + std::string(1, '\0');
    std::mt19937 rng(88);
    for (int round = 0; round < 400000; ++round) {
        // n runs from 1 to 8, and only n bytes of the buffer are set or read; std::string(text, n)
        // prints exactly those bytes on failure.
        const std::size_t n = 1 + rng() % 8;
        char text[8];
        // Each byte is a digit three times in four; otherwise it comes from the whole set, so most
        // rounds include a non-digit somewhere.
        for (std::size_t i = 0; i < n; ++i) text[i] = bytes[rng() % (rng() % 4 == 0 ? bytes.size() : 10)];
        std::uint64_t fast = 0;
        std::uint64_t plain = 0;
        const bool read = detail::eight_digits(text, n, fast);
        ASSERT_EQ(read, detail::eight_digits_plain(text, n, plain)) << std::string(text, n);
        // The values are compared only when both readers accepted the bytes.
        if (read) ASSERT_EQ(fast, plain) << std::string(text, n);
    }
}
