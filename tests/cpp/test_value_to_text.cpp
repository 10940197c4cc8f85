/*
 * Checks the library's text forms of doubles and cell values. The shortest round-trip formatter
 * must match a fixed table and the printf/strtod model below. It is also run on 150000 seeded
 * random values, where each text must match the model, fit in kShortestDoubleChars and, except for
 * NaN, read back to the same bits. The fixed formatter must match printf "%f", and cell_to_text is
 * checked once per alternative.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tolvi/value_to_text.hpp"

using namespace tolvi;

namespace {

// 512 bytes is enough here: %f of the largest double is 309 integer digits plus sign, point and
// six decimals.
std::string printf_f(double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// The shortest round-trip text by another route: the fewest significant
// digits that printf's %e writes so that strtod reads the value back, laid
// out in fixed notation for exponents -4 to 15 (".0" on whole numbers) and
// left scientific otherwise.
std::string shortest_model(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Tries 1 to 17 significant digits. memcmp compares bits, so -0.0 is kept apart from 0.0. If
    // no precision matches, buf keeps the 17-digit text from the last pass.
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, v);
        const double back = std::strtod(buf, nullptr);
        if (std::memcmp(&back, &v, sizeof v) == 0) break;
    }
    const std::string sci = buf;
    const auto e = sci.find('e');
    // The exponent after 'e' picks the layout, e.g. 0.00001 gives "1e-05", exponent -5, which
    // stays scientific.
    const int exponent = std::atoi(sci.c_str() + e + 1);
    std::string mantissa = sci.substr(0, e);
    if (exponent < -4 || exponent >= 16) {
        // printf writes at least two exponent digits, as wanted.
        return sci;
    }
    // The digits string drops the sign and the point, e.g. "-1.25" gives "125".
    const bool negative = mantissa[0] == '-';
    std::string digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits += c;
    std::string out = negative ? "-" : "";
    // Leading zeros fill the gap after the point, e.g. 0.0001 gives digits "1" and exponent -4, so
    // "0." + "000" + "1" = "0.0001".
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // Whole numbers are padded and get ".0", e.g. 1e15 gives digits "1" and whole 16, so 15 zeros
    // are added.
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    // The point splits the digits after whole places, e.g. 123456.789 gives "123456" + "." +
    // "789".
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace

struct ShortestCase {
    double value;
    const char* text;
};

class ShortestText : public ::testing::TestWithParam<ShortestCase> {};

TEST_P(ShortestText, IsTheWrittenForm) {
    // Both the library and the model must give the table text, so the table also checks the model.
    EXPECT_EQ(double_to_shortest_text(GetParam().value), GetParam().text);
    EXPECT_EQ(shortest_model(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShortestText,
    ::testing::Values(ShortestCase{1e-7, "1e-07"}, ShortestCase{1.0 / 3.0, "0.3333333333333333"},
                      ShortestCase{0.1 + 0.2, "0.30000000000000004"}, ShortestCase{1.0, "1.0"},
                      ShortestCase{0.0, "0.0"}, ShortestCase{-0.0, "-0.0"}, ShortestCase{123.0, "123.0"},
                      ShortestCase{-2.5, "-2.5"}, ShortestCase{0.0001, "0.0001"}, ShortestCase{0.00001, "1e-05"},
                      ShortestCase{1e15, "1000000000000000.0"}, ShortestCase{9999999999999998.0, "9999999999999998.0"},
                      ShortestCase{1e16, "1e+16"}, ShortestCase{1.5e16, "1.5e+16"}, ShortestCase{1e300, "1e+300"},
                      ShortestCase{123456.789, "123456.789"}, ShortestCase{-1.25e-5, "-1.25e-05"},
                      ShortestCase{5e-324, "5e-324"},
                      ShortestCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                      ShortestCase{-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
                      ShortestCase{std::numeric_limits<double>::infinity(), "inf"},
                      ShortestCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      ShortestCase{std::numeric_limits<double>::quiet_NaN(), "nan"},
                      ShortestCase{-std::numeric_limits<double>::quiet_NaN(), "-nan"}));

// Random bit patterns and random decimals against the model; every text reads back.
TEST(ShortestText, MatchesTheModelAndReadsBack) {
    // The fixed seed makes failures repeat; the failing k or text is printed.
    std::mt19937_64 rng(2024);
    for (int k = 0; k < 150000; ++k) {
        double v = 0.0;
        if (k % 3 == 0) {
            // Raw 64-bit patterns cover subnormals, infinities and NaNs as well.
            const std::uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
        } else if (k % 3 == 1) {
            // Whole numbers over powers of ten, many of them near 2^50 and 1e-4.
            const std::uint64_t m = rng() >> (rng() % 2 ? 13 : 11 + rng() % 50);
            v = static_cast<double>(m) / std::pow(10.0, static_cast<double>(rng() % 20));
        } else {
            // Up to seven digits, scaled down by up to 10^29 and up by up to 10^24.
            v = static_cast<double>(rng() % 2000000) / std::pow(10.0, static_cast<double>(rng() % 30)) *
                std::pow(10.0, static_cast<double>(rng() % 25));
        }
        const std::string text = double_to_shortest_text(v);
        ASSERT_EQ(text, shortest_model(v)) << k;
        ASSERT_LE(text.size(), kShortestDoubleChars);
        // NaN is skipped because "nan" holds no payload, so a random NaN pattern cannot be read
        // back to its bits.
        if (!std::isnan(v)) {
            const double back = std::strtod(text.c_str(), nullptr);
            ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
        }
    }
}

class DoubleText : public ::testing::TestWithParam<double> {};

// The fast formatter must agree with printf's %f for every value.
TEST_P(DoubleText, MatchesPrintf) { EXPECT_EQ(double_to_text(GetParam()), printf_f(GetParam())); }

INSTANTIATE_TEST_SUITE_P(
    Values, DoubleText,
    ::testing::Values(0.0, -0.0, 2.5, -0.1, 1e-7, 5e-7, 0.0000005000000000001, 1.0000005, 123456789.125,
                      0.1 + 0.2, 1e15, 9007199254740993.0, 1e300, -1e308,
                      std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()));

// An empty CellValue prints as "", a double uses six fixed decimals, and the int64 minimum prints
// in full.
TEST(CellText, Alternatives) {
    EXPECT_EQ(cell_to_text(CellValue{}), "");
    EXPECT_EQ(cell_to_text(std::string("a b")), "a b");
    EXPECT_EQ(cell_to_text(std::int64_t{-42}), "-42");
    EXPECT_EQ(cell_to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(cell_to_text(2.5), "2.500000");
    EXPECT_EQ(cell_to_text(true), "true");
    EXPECT_EQ(cell_to_text(false), "false");
}
