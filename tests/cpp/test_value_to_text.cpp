#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "tolvi/value_to_text.hpp"

using namespace tolvi;

namespace {

std::string printf_f(double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

}  // namespace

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

TEST(CellText, Alternatives) {
    EXPECT_EQ(cell_to_text(CellValue{}), "");
    EXPECT_EQ(cell_to_text(std::string("a b")), "a b");
    EXPECT_EQ(cell_to_text(std::int64_t{-42}), "-42");
    EXPECT_EQ(cell_to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(cell_to_text(2.5), "2.500000");
    EXPECT_EQ(cell_to_text(true), "true");
    EXPECT_EQ(cell_to_text(false), "false");
}
