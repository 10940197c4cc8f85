// Columns and frames as bytes (pickling) and equality of contents.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "test_support.hpp"
#include "tolvi/equality.hpp"
#include "tolvi/serialize.hpp"

using namespace tolvi;

namespace {

// Builds one column of each DType, three rows each, with row 1 null in all but the null-type
// column. The values include a NaN, empty strings, a three-byte string with a NUL inside, and a
// column name with a byte outside ASCII.
Frame every_type() {
    std::vector<Column> columns;
    columns.emplace_back("i", DType::INT64, std::vector<std::int64_t>{7, 0, -1}, std::vector<bool>{false, true, false});
    columns.emplace_back("f", DType::FLOAT64, std::vector<double>{std::nan(""), 0.0, -0.5},
                         std::vector<bool>{false, true, false});
    columns.emplace_back("b", DType::BOOL, std::vector<bool>{true, false, false}, std::vector<bool>{false, true, false});
    columns.emplace_back("s\xff", DType::STRING, std::vector<std::string>{"", "", std::string("a\0b", 3)},
                         std::vector<bool>{false, true, false});
    // A null column whose flags are not all set (a value was pushed into it).
    columns.emplace_back("n", DType::NULL_TYPE, std::monostate{}, std::vector<bool>{true, false, true});
    return Frame(std::move(columns));
}

TEST(Serialize, FrameRoundTripIsExact) {
    const Frame f = every_type();
    // Beyond equals, the null masks and names must match exactly. Equals counts every cell of a
    // null-type column as null, so a change in column "n"'s mask would pass it unseen.
    const Frame back = frame_from_bytes(to_bytes(f));
    EXPECT_TRUE(equals(f, back));
    for (std::size_t i = 0; i < f.num_cols(); ++i) {
        EXPECT_EQ(back.column(i).null_mask(), f.column(i).null_mask());
        EXPECT_EQ(back.column(i).name(), f.column(i).name());
    }
    // The placeholder 0 under the null row of column "i" is kept as well.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(back.column(0).data()), (std::vector<std::int64_t>{7, 0, -1}));
}

TEST(Serialize, ColumnRoundTripAndKindsAreNotMixed) {
    const Frame f = every_type();
    const Column& c = f.column(3);
    EXPECT_TRUE(equals(column_from_bytes(to_bytes(c)), c));
    // Frame bytes and column bytes are told apart: each reader rejects the other's bytes with
    // invalid_argument.
    EXPECT_THROW(frame_from_bytes(to_bytes(c)), std::invalid_argument);
    EXPECT_THROW(column_from_bytes(to_bytes(every_type())), std::invalid_argument);
}

TEST(Serialize, DamagedBytesAreRejectedNeverMisread) {
    const std::string good = to_bytes(every_type());
    // Every proper prefix, the empty one included, must fail with exactly this message.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_EQ(test_support::message_of([&] { frame_from_bytes(good.substr(0, n)); }), "Damaged tolvi data") << n;
    }
    // One extra byte after a whole frame is refused too.
    EXPECT_THROW(frame_from_bytes(good + "x"), std::invalid_argument);
    // Random changes: either an error or some frame, never a crash (the sanitizers watch).
    std::mt19937 rng(5);
    // After each change of a single byte, invalid_argument is allowed. Any other exception escapes
    // and fails the test.
    for (int k = 0; k < 2000; ++k) {
        std::string bad = good;
        bad[rng() % bad.size()] = static_cast<char>(rng());
        try {
            frame_from_bytes(bad);
        } catch (const std::invalid_argument&) {
        }
    }
}

TEST(Equality, NullsPlaceholdersAndNaN) {
    const Column a("x", DType::FLOAT64, std::vector<double>{std::nan(""), 1.0}, std::vector<bool>{false, true});
    const Column b("x", DType::FLOAT64, std::vector<double>{std::nan(""), 2.0}, std::vector<bool>{false, true});
    const Column c("x", DType::FLOAT64, std::vector<double>{std::nan(""), 2.0}, std::vector<bool>{false, false});
    EXPECT_TRUE(equals(a, b));   // NaN equals NaN; placeholders under nulls do not count
    EXPECT_FALSE(equals(b, c));  // the null rows differ
    Column renamed = a;
    renamed.set_name("y");
    // Renaming alone makes two columns unequal.
    EXPECT_FALSE(equals(a, renamed));
    const Column n1("n", DType::NULL_TYPE, std::monostate{}, std::vector<bool>{true, false});
    const Column n2("n", DType::NULL_TYPE, std::monostate{}, std::vector<bool>{true, true});
    EXPECT_TRUE(equals(n1, n2));  // every cell reads as null
    // Frames that differ only in their number of columns are unequal.
    EXPECT_FALSE(equals(Frame({a}), Frame({a, a})));
}

}  // namespace
