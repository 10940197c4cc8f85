/*
 * Checks tolvi's Column and its type helpers: dtype names and parsing, and how a pushed cell is
 * converted to the column's storage type or rejected without changing anything. It also covers the
 * type and storage consistency check that most operations run first, and the storage constructor's
 * length rule. Further tests cover what memory_usage() counts and how copies, clones and pinning
 * keep storage apart. Error texts are compared through message_of, which yields the text an action
 * throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "test_support.hpp"
#include "tolvi/column.hpp"

using namespace tolvi;
using test_support::message_of;

namespace {

// The text expected whenever the dtype label and the storage variant disagree.
const char* const kInconsistent = "Column type inconsistency: dtype does not match data variant";

}  // namespace

TEST(Types, DtypeNames) {
    EXPECT_EQ(dtype_to_string(DType::STRING), "string");
    EXPECT_EQ(dtype_to_string(DType::INT64), "int64");
    EXPECT_EQ(dtype_to_string(DType::FLOAT64), "float64");
    EXPECT_EQ(dtype_to_string(DType::BOOL), "bool");
    EXPECT_EQ(dtype_to_string(DType::NULL_TYPE), "null");
    // Values outside the enumeration, above or below it, map to "unknown" rather than failing.
    EXPECT_EQ(dtype_to_string(static_cast<DType>(5)), "unknown");
    EXPECT_EQ(dtype_to_string(static_cast<DType>(-1)), "unknown");
}

TEST(Types, DtypeFromString) {
    EXPECT_EQ(dtype_from_string("string"), DType::STRING);
    EXPECT_EQ(dtype_from_string("int64"), DType::INT64);
    EXPECT_EQ(dtype_from_string("float64"), DType::FLOAT64);
    EXPECT_EQ(dtype_from_string("bool"), DType::BOOL);
    // Parsing is exact and case sensitive, with no trimming. Every unrecognized text gives
    // NULL_TYPE, so "null" and a typo give the same result.
    for (const char* text : {"Float64", "INT64", " int64", "int64 ", "int", "double", "str", "", "null"}) {
        EXPECT_EQ(dtype_from_string(text), DType::NULL_TYPE) << text;
    }
}

TEST(Types, CellAlternativesAreDistinct) {
    // An int64 1 and true are different alternatives, so they never compare equal; a string is
    // alternative 1.
    EXPECT_NE(CellValue(std::int64_t{1}), CellValue(true));
    EXPECT_EQ(CellValue(std::string()).index(), 1u);
}

TEST(Column, EmptyColumnRejectsRowAccess) {
    Column c("x", DType::INT64);
    EXPECT_EQ(c.size(), 0u);
    // is_null reports a bad index with this message, and at throws std::out_of_range.
    EXPECT_EQ(message_of([&] { c.is_null(0); }), "Column index out of range");
    EXPECT_THROW(c.at(0), std::out_of_range);
}

TEST(Column, PushValueAndNulls) {
    Column c("x", DType::INT64);
    c.push_back(std::int64_t{7});
    c.push_null();
    // An empty CellValue is pushed as a null, just like push_null.
    c.push_back(CellValue{});
    ASSERT_EQ(c.size(), 3u);
    EXPECT_FALSE(c.is_null(0));
    EXPECT_TRUE(c.is_null(1));
    EXPECT_TRUE(c.is_null(2));
    EXPECT_EQ(c.at(0), CellValue(std::int64_t{7}));
    EXPECT_EQ(c.at(1), CellValue{});
    // Null rows still take a slot in the value vector, filled with 0.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(c.data()), (std::vector<std::int64_t>{7, 0, 0}));
}

// One conversion case: the column's dtype, the cell pushed, and the cell at() must then return.
struct PushCase {
    DType dtype;
    CellValue in;
    CellValue stored;
};

class PushConversion : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushConversion, StoresConvertedValue) {
    const auto& p = GetParam();
    Column c("x", p.dtype);
    c.push_back(p.in);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_FALSE(c.is_null(0));
    EXPECT_EQ(c.at(0), p.stored);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Doubles become text with six decimals, so 0.1 gives "0.100000" and 1e-7 rounds to "0.000000".
// Doubles become int64 by truncating toward zero (1.999 to 1, -1.999 to -1), and -2^63 is exact,
// so it lands on the minimum. For bool, any nonzero number, NaN included, becomes true, while both
// zeros become false.
INSTANTIATE_TEST_SUITE_P(
    Table, PushConversion,
    ::testing::Values(
        PushCase{DType::STRING, std::string("abc"), std::string("abc")},
        PushCase{DType::STRING, std::int64_t{-42}, std::string("-42")},
        PushCase{DType::STRING, 0.1, std::string("0.100000")},
        PushCase{DType::STRING, 1e-7, std::string("0.000000")},
        PushCase{DType::STRING, 2.5, std::string("2.500000")},
        PushCase{DType::STRING, kNaN, std::string("nan")},
        PushCase{DType::STRING, -std::numeric_limits<double>::infinity(), std::string("-inf")},
        PushCase{DType::STRING, true, std::string("true")},
        PushCase{DType::INT64, 1.999, std::int64_t{1}},
        PushCase{DType::INT64, -1.999, std::int64_t{-1}},
        PushCase{DType::INT64, true, std::int64_t{1}},
        PushCase{DType::INT64, -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        PushCase{DType::FLOAT64, std::int64_t{3}, 3.0},
        PushCase{DType::FLOAT64, false, 0.0},
        PushCase{DType::BOOL, kNaN, true},
        PushCase{DType::BOOL, 0.0, false},
        PushCase{DType::BOOL, -0.0, false},
        PushCase{DType::BOOL, std::int64_t{-3}, true},
        PushCase{DType::BOOL, std::int64_t{0}, false}));

// One rejection case: the dtype, the cell pushed, and the exact message of the
// std::invalid_argument.
struct RejectCase {
    DType dtype;
    CellValue in;
    const char* message;
};

class PushRejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(PushRejected, LeavesColumnUnchanged) {
    const auto& p = GetParam();
    Column c("x", p.dtype);
    // One null row before the failing push lets the test see that neither the length nor the
    // memory changed.
    c.push_null();
    const auto before = c.memory_usage();
    EXPECT_THROW(c.push_back(p.in), std::invalid_argument);
    // The push is repeated to read the message, so a second failure must leave the column as
    // intact as the first.
    EXPECT_EQ(message_of([&] { c.push_back(p.in); }), p.message);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.memory_usage(), before);
    c.push_null();  // still usable, lengths still agree
    EXPECT_EQ(c.size(), 2u);
}

// Text is never parsed into numeric or bool columns. For int64, NaN, infinities and doubles
// outside its range fail: 2^63 is one past the maximum, and -9223372036854777856 is the first
// double below -2^63, where the spacing is 2048.
INSTANTIATE_TEST_SUITE_P(
    Table, PushRejected,
    ::testing::Values(
        RejectCase{DType::INT64, std::string("12"), "String value cannot be stored in a column of type: int64"},
        RejectCase{DType::FLOAT64, std::string("1.5"), "String value cannot be stored in a column of type: float64"},
        RejectCase{DType::BOOL, std::string("true"), "String value cannot be stored in a column of type: bool"},
        RejectCase{DType::INT64, kNaN, "Double value cannot be stored in an int64 column: nan"},
        RejectCase{DType::INT64, std::numeric_limits<double>::infinity(), "Double value cannot be stored in an int64 column: inf"},
        RejectCase{DType::INT64, 9223372036854775808.0, "Double value cannot be stored in an int64 column: 9223372036854775808.000000"},
        RejectCase{DType::INT64, -9223372036854777856.0, "Double value cannot be stored in an int64 column: -9223372036854777856.000000"}));

// A NULL_TYPE column keeps only its mask. A non-null push adds a row that is not null yet reads as
// the empty cell, and no value storage appears.
TEST(Column, NullTypeStoresNoValues) {
    Column c("n", DType::NULL_TYPE);
    c.push_null();
    c.push_null();
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(c.is_null(0));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(c.data()));
    c.push_back(std::int64_t{5});
    c.push_back(std::string("text"));  // a string is accepted here: nothing is stored
    EXPECT_EQ(c.size(), 4u);
    EXPECT_FALSE(c.is_null(2));
    EXPECT_EQ(c.at(2), CellValue{});
}

// set_dtype relabels without converting, so the storage stays int64 and every checking operation
// throws std::logic_error. size() and is_null() do not check.
TEST(Column, SetDtypeMakesCheckingOperationsFail) {
    Column c("x", DType::INT64);
    c.push_back(std::int64_t{1});
    c.set_dtype(DType::FLOAT64);
    EXPECT_EQ(c.dtype(), DType::FLOAT64);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_FALSE(c.is_null(0));
    EXPECT_EQ(message_of([&] { c.at(0); }), kInconsistent);
    // at(99) reports the inconsistency rather than the bad index, so the consistency check comes
    // before the bounds check.
    EXPECT_EQ(message_of([&] { c.at(99); }), kInconsistent);  // consistency before bounds
    EXPECT_THROW(c.push_back(1.0), std::logic_error);
    EXPECT_THROW(c.push_null(), std::logic_error);
    EXPECT_THROW(c.data(), std::logic_error);
    EXPECT_THROW(c.clone(), std::logic_error);
    EXPECT_THROW(c.memory_usage(), std::logic_error);
    EXPECT_EQ(c.size(), 1u);
    // Restoring the label makes the untouched storage readable again.
    c.set_dtype(DType::INT64);
    EXPECT_EQ(c.at(0), CellValue(std::int64_t{1}));
}

TEST(Column, OutOfRangeTypeValueFailsEveryCheck) {
    // 7 names no dtype, so no storage variant can match it.
    Column c("x", static_cast<DType>(7));
    EXPECT_EQ(message_of([&] { c.assert_type_consistency(); }), kInconsistent);
    EXPECT_THROW(c.push_null(), std::logic_error);
    EXPECT_THROW(c.at(0), std::logic_error);
    EXPECT_EQ(c.size(), 0u);
}

TEST(Column, StorageConstructor) {
    // Lengths are measured by the mask.
    Column empty_mask("x", DType::INT64, std::vector<std::int64_t>{}, {});
    EXPECT_EQ(empty_mask.size(), 0u);
    Column ok("x", DType::FLOAT64, std::vector<double>{1.5, 0.0}, {false, true});
    EXPECT_EQ(ok.at(0), CellValue(1.5));
    EXPECT_EQ(ok.at(1), CellValue{});
    // For NULL_TYPE only the mask is measured: two rows, the second of them not null.
    Column nulls("n", DType::NULL_TYPE, std::monostate{}, {true, false});
    EXPECT_EQ(nulls.size(), 2u);
    // A type that disagrees with the storage is only found by the next check.
    Column mismatched("x", DType::BOOL, std::vector<std::int64_t>{1}, {false});
    EXPECT_THROW(mismatched.at(0), std::logic_error);
}

// The storage constructor demands one value per mask entry. Extra values, extra mask entries, and
// an empty bool vector against one mask entry are all rejected with std::invalid_argument.
TEST(Column, StorageConstructorRejectsLengthMismatch) {
    EXPECT_EQ(message_of([] {
                  Column("x", DType::INT64, std::vector<std::int64_t>{1, 2, 3}, {});
              }),
              "Column data length does not match null mask length");
    EXPECT_THROW(Column("x", DType::STRING, std::vector<std::string>{"a"}, {false, false}),
                 std::invalid_argument);
    EXPECT_THROW(Column("x", DType::BOOL, std::vector<bool>{}, {true}), std::invalid_argument);
}

// The clone must own its storage, so growing it leaves the original at two rows.
TEST(Column, CloneSharesNothing) {
    Column c("s", DType::STRING);
    c.push_back(std::string("a"));
    c.push_null();
    Column copy = c.clone();
    copy.push_back(std::string("b"));
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.at(0), CellValue(std::string("a")));
    EXPECT_TRUE(copy.is_null(1));
}

// What a column holds: a fixed part (the object and its storage record), the
// mask's words, the value vector's capacity and every string's own
// allocation (short strings live inside the string object).
TEST(Column, MemoryUsageComposition) {
    const Column n("n", DType::NULL_TYPE);
    // An empty null-type column gives the fixed part, which is larger than the object itself.
    // Every other empty dtype must cost exactly the same.
    const auto fixed = n.memory_usage();
    EXPECT_GT(fixed, sizeof(Column));
    for (const DType t : {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL}) {
        EXPECT_EQ(Column("n", t).memory_usage(), fixed);
    }
    const std::string long_name(100, 'n');
    const Column named(long_name, DType::NULL_TYPE);
    // A 100-byte name is counted by its capacity plus one byte for the terminator. The short name
    // "n" adds nothing to the fixed part.
    EXPECT_EQ(named.memory_usage(), fixed + named.name().capacity() + 1);

    Column s("s", DType::STRING);
    const std::string long_text(1000, 'x');
    s.push_back(long_text);
    s.push_back(std::string("short"));
    const auto& v = std::get<std::vector<std::string>>(s.data());
    const std::uint64_t one_word = 8;
    // Two rows take one 64-bit mask word, 8 bytes. The 1000-byte text adds its capacity plus one,
    // while "short" adds nothing beyond its slot in the vector.
    EXPECT_EQ(s.memory_usage(), fixed + one_word + v.capacity() * sizeof(std::string) + v[0].capacity() + 1);

    Column i("i", DType::INT64);
    for (int k = 0; k < 100; ++k) i.push_back(std::int64_t{k});
    const auto& iv = std::get<std::vector<std::int64_t>>(i.data());
    const std::uint64_t two_words = 16;
    // 100 rows need two mask words (64 + 36 bits), 16 bytes, plus 8 bytes per reserved int64.
    EXPECT_EQ(i.memory_usage(), fixed + two_words + iv.capacity() * 8);

    Column b("b", DType::BOOL);
    for (int k = 0; k < 100; ++k) b.push_back(k % 2 == 0);
    const auto& bv = std::get<std::vector<bool>>(b.data());
    const auto before_flags = b.memory_usage();
    // vector<bool> capacity is counted in bits, so it adds capacity / 8 bytes.
    EXPECT_EQ(before_flags, fixed + two_words + bv.capacity() / 8);
    // The flags null_mask() makes are held from then on.
    const auto& flags = b.null_mask();
    EXPECT_EQ(b.memory_usage(), before_flags + flags.capacity() / 8);
}

TEST(Column, CopiesAreIndependentValues) {
    Column a("a", DType::STRING);
    a.push_back(std::string("x"));
    // A plain copy and a clone both yield columns that later pushes to any one of the three cannot
    // reach.
    Column b = a;
    Column c = a.clone();
    b.push_back(std::string("y"));
    a.push_null();
    EXPECT_EQ(a.size(), 2u);
    EXPECT_TRUE(a.is_null(1));
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.at(1), CellValue(std::string("y")));
    EXPECT_EQ(c.size(), 1u);
}

TEST(Column, PinnedStorageIsNeverShared) {
    Column a("a", DType::INT64);
    a.push_back(std::int64_t{1});
    Column before = a;  // shares until someone writes
    // Pinning must give a storage of its own, since before still shares it; otherwise the write
    // below would show through before.
    a.pin();
    auto& values = const_cast<std::vector<std::int64_t>&>(std::get<std::vector<std::int64_t>>(a.data()));
    // A clone made while pinned copies the values, so it keeps 1 after the write.
    Column after = a.clone();
    values[0] = 42;  // a write in place, as through an exported view
    EXPECT_EQ(a.at(0), CellValue(std::int64_t{42}));
    EXPECT_EQ(before.at(0), CellValue(std::int64_t{1}));
    EXPECT_EQ(after.at(0), CellValue(std::int64_t{1}));
}

TEST(Column, PinnedColumnRefusesToGrow) {
    Column a("a", DType::FLOAT64);
    a.pin();
    // Pins nest: after two pins it takes two unpins before pushes, which throw std::logic_error
    // while pinned, work again.
    a.pin();
    EXPECT_THROW(a.push_back(1.0), std::logic_error);
    EXPECT_THROW(a.push_null(), std::logic_error);
    a.unpin();
    EXPECT_TRUE(a.pinned());
    a.unpin();
    EXPECT_FALSE(a.pinned());
    a.push_back(1.0);
    EXPECT_EQ(a.size(), 1u);
}
