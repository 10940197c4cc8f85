// Filling nulls, stripping whitespace and normalising case.

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_clean_support.hpp"

using namespace clean_test;

namespace {

// This is the exact message fill_nulls throws, as std::invalid_argument, when a fill value cannot
// be converted to a target column's type.
const char* const kIncompatible = "Fill value is incompatible with target column type";

// A column of each type with one value and one null, plus a NULL_TYPE column.
Frame mixed() {
    // Each typed column has a value in row 0 and a null in row 1, so a fill shows both the kept
    // cell and the replaced one. The NULL_TYPE column "n" holds only nulls and rejects any
    // non-null fill.
    return frame_of({col("s", DType::STRING, {S("a"), N}), col("i", DType::INT64, {I(1), N}),
                     col("d", DType::FLOAT64, {D(1.5), N}), col("b", DType::BOOL, {B(true), N}),
                     col("n", DType::NULL_TYPE, {N, N})});
}

// One conversion case: a column of dtype holding two nulls is filled with value. When rejected is
// true, filled is unused and left as N.
struct FillCase {
    DType dtype;
    CellValue value;
    bool rejected;
    CellValue filled;  // the cell that replaces the null
};

// Joins the dtype's name and the shown fill value for failure output; strings appear quoted, as
// show prints them.
std::string describe(const FillCase& c) {
    return dtype_to_string(c.dtype) + " <- " + show(c.value);
}

}  // namespace

// ---- fill_nulls ----------------------------------------------------------------

class FillConversion : public ::testing::TestWithParam<FillCase> {};

// Both rows start null, so every accepted case must give two identical filled cells and keep the
// column's dtype.
TEST_P(FillConversion, ValueIsConvertedToTheColumnType) {
    const auto& c = GetParam();
    const Frame f = frame_of({col("c", c.dtype, {N, N})});
    if (c.rejected) {
        // A rejection is checked twice: once for the message text and once for the exception type.
        EXPECT_EQ(message_of([&] { fill_nulls(f, c.value, std::nullopt); }), kIncompatible) << describe(c);
        EXPECT_THROW(fill_nulls(f, c.value, std::nullopt), std::invalid_argument);
        return;
    }
    const Frame out = fill_nulls(f, c.value, std::nullopt);
    EXPECT_EQ(out.column("c").dtype(), c.dtype);
    // same_cells compares doubles by bits, so the -0.0 and NaN fills are checked exactly rather
    // than by ==.
    EXPECT_TRUE(same_cells(cells_of(out, "c"), {c.filled, c.filled}))
        << describe(c) << " gave " << show(cells_of(out, "c"));
}

// Conversion to STRING never rejects. Doubles print with six decimals, so 1e-7 becomes "0.000000"
// and NaN becomes "nan", and a null fill leaves both cells null.
INSTANTIATE_TEST_SUITE_P(
    ToString, FillConversion,
    ::testing::Values(FillCase{DType::STRING, N, false, N},
                      FillCase{DType::STRING, S("abc"), false, S("abc")},
                      FillCase{DType::STRING, S(""), false, S("")},
                      FillCase{DType::STRING, I(42), false, S("42")},
                      FillCase{DType::STRING, I(-7), false, S("-7")},
                      FillCase{DType::STRING, D(2.5), false, S("2.500000")},
                      FillCase{DType::STRING, D(1e-7), false, S("0.000000")},
                      FillCase{DType::STRING, D(kNaN), false, S("nan")},
                      FillCase{DType::STRING, B(true), false, S("true")},
                      FillCase{DType::STRING, B(false), false, S("false")}));

// INT64 parsing accepts leading space and a sign, but rejects trailing space, a decimal point, an
// embedded NUL byte (the two-byte "7\0") and anything past the int64 range. Doubles truncate
// toward zero (2.9 -> 2, -2.9 -> -2). -2^63 is exact and fits, while 2^63 is one past INT64_MAX
// and is rejected, as are NaN and both infinities.
INSTANTIATE_TEST_SUITE_P(
    ToInt64, FillConversion,
    ::testing::Values(FillCase{DType::INT64, N, false, N},
                      FillCase{DType::INT64, S("7"), false, I(7)},
                      FillCase{DType::INT64, S(" 7"), false, I(7)},
                      FillCase{DType::INT64, S("+7"), false, I(7)},
                      FillCase{DType::INT64, S("-7"), false, I(-7)},
                      FillCase{DType::INT64, S("-9223372036854775808"), false, I(INT64_MIN)},
                      FillCase{DType::INT64, S("7 "), true, N},
                      FillCase{DType::INT64, S("7.0"), true, N},
                      FillCase{DType::INT64, S(""), true, N},
                      FillCase{DType::INT64, S("abc"), true, N},
                      FillCase{DType::INT64, S("99999999999999999999"), true, N},
                      FillCase{DType::INT64, S(std::string("7\0", 2)), true, N},
                      FillCase{DType::INT64, I(5), false, I(5)},
                      FillCase{DType::INT64, D(2.9), false, I(2)},
                      FillCase{DType::INT64, D(-2.9), false, I(-2)},
                      FillCase{DType::INT64, D(-9223372036854775808.0), false, I(INT64_MIN)},
                      FillCase{DType::INT64, D(9223372036854775808.0), true, N},
                      FillCase{DType::INT64, D(kNaN), true, N},
                      FillCase{DType::INT64, D(kInf), true, N},
                      FillCase{DType::INT64, D(-kInf), true, N},
                      FillCase{DType::INT64, B(true), false, I(1)},
                      FillCase{DType::INT64, B(false), false, I(0)}));

// FLOAT64 parsing takes exponents, "inf" and leading space. It rejects trailing characters, the
// empty string and 1e400, which overflows a double. The fill -0.0 keeps its sign bit.
INSTANTIATE_TEST_SUITE_P(
    ToFloat64, FillConversion,
    ::testing::Values(FillCase{DType::FLOAT64, N, false, N},
                      FillCase{DType::FLOAT64, S("1e3"), false, D(1000.0)},
                      FillCase{DType::FLOAT64, S(" 2.5"), false, D(2.5)},
                      FillCase{DType::FLOAT64, S("inf"), false, D(kInf)},
                      FillCase{DType::FLOAT64, S("abc"), true, N},
                      FillCase{DType::FLOAT64, S("1.5x"), true, N},
                      FillCase{DType::FLOAT64, S("2.5 "), true, N},
                      FillCase{DType::FLOAT64, S(""), true, N},
                      FillCase{DType::FLOAT64, S("1e400"), true, N},
                      FillCase{DType::FLOAT64, I(5), false, D(5.0)},
                      FillCase{DType::FLOAT64, D(0.1), false, D(0.1)},
                      FillCase{DType::FLOAT64, D(-0.0), false, D(-0.0)},
                      FillCase{DType::FLOAT64, B(false), false, D(0.0)},
                      FillCase{DType::FLOAT64, B(true), false, D(1.0)}));

// As strings, only TRUE, True, 1, 0 and False are accepted here; yes, t, a leading space and the
// empty string are rejected. Numbers give true when non-zero, so -3 and NaN give true while both
// zeros give false.
INSTANTIATE_TEST_SUITE_P(
    ToBool, FillConversion,
    ::testing::Values(FillCase{DType::BOOL, N, false, N},
                      FillCase{DType::BOOL, S("TRUE"), false, B(true)},
                      FillCase{DType::BOOL, S("True"), false, B(true)},
                      FillCase{DType::BOOL, S("1"), false, B(true)},
                      FillCase{DType::BOOL, S("0"), false, B(false)},
                      FillCase{DType::BOOL, S("False"), false, B(false)},
                      FillCase{DType::BOOL, S("yes"), true, N},
                      FillCase{DType::BOOL, S("t"), true, N},
                      FillCase{DType::BOOL, S(" true"), true, N},
                      FillCase{DType::BOOL, S(""), true, N},
                      FillCase{DType::BOOL, I(-3), false, B(true)},
                      FillCase{DType::BOOL, I(0), false, B(false)},
                      FillCase{DType::BOOL, D(0.0), false, B(false)},
                      FillCase{DType::BOOL, D(-0.0), false, B(false)},
                      FillCase{DType::BOOL, D(kNaN), false, B(true)},
                      FillCase{DType::BOOL, B(true), false, B(true)}));

// A NULL_TYPE column accepts only a null fill; every other value, even the empty string, is
// rejected.
INSTANTIATE_TEST_SUITE_P(
    ToNullType, FillConversion,
    ::testing::Values(FillCase{DType::NULL_TYPE, N, false, N},
                      FillCase{DType::NULL_TYPE, S(""), true, N},
                      FillCase{DType::NULL_TYPE, I(1), true, N},
                      FillCase{DType::NULL_TYPE, D(1.0), true, N},
                      FillCase{DType::NULL_TYPE, B(false), true, N}));

// Only the null row takes the fill: the string "7" is parsed to 7, and the null mask ends all
// false.
TEST(FillNulls, NonNullCellsAreKept) {
    const Frame out = fill_nulls(frame_of({col("i", DType::INT64, {I(1), N, I(3)})}), S("7"), std::nullopt);
    EXPECT_TRUE(same_cells(cells_of(out, "i"), {I(1), I(7), I(3)}));
    EXPECT_EQ(out.column("i").null_mask(), std::vector<bool>(3, false));
}

// The subset names "i" twice, which is accepted, and column order stays as in the input. The int
// fill 0 becomes 0.0 in "d", while "s" and "b" outside the subset keep their nulls. An empty
// subset fills nothing and returns a frame identical down to storage.
TEST(FillNulls, SubsetSelectsTheFilledColumns) {
    const Frame f = mixed();
    const Frame out = fill_nulls(f, I(0), Names{"i", "d", "i"});
    EXPECT_EQ(out.column_names(), f.column_names());
    EXPECT_TRUE(same_cells(cells_of(out, "i"), {I(1), I(0)}));
    EXPECT_TRUE(same_cells(cells_of(out, "d"), {D(1.5), D(0.0)}));
    EXPECT_TRUE(same_cells(cells_of(out, "s"), {S("a"), N}));
    EXPECT_TRUE(same_cells(cells_of(out, "b"), {B(true), N}));
    EXPECT_EQ(dump(fill_nulls(f, I(0), Names{})), dump(f));
}

// Conversion is checked for every selected column whether or not it has nulls. "abc" fails against
// "i" although "i" holds no null, yet succeeds once the subset leaves "i" out.
TEST(FillNulls, SelectedColumnRejectsEvenWithoutNulls) {
    const Frame f = frame_of({col("i", DType::INT64, {I(1)}), col("s", DType::STRING, {N})});
    EXPECT_EQ(message_of([&] { fill_nulls(f, S("abc"), std::nullopt); }), kIncompatible);
    EXPECT_TRUE(same_cells(cells_of(fill_nulls(f, S("abc"), Names{"s"}), "s"), {S("abc")}));
}

// Leaving "n" out lets 0 fill the others, as "0" in "s" and false in "b". A null fill is accepted
// even with "n" included.
TEST(FillNulls, NullTypeColumnRejectsUnlessLeftOut) {
    const Frame f = mixed();
    EXPECT_EQ(message_of([&] { fill_nulls(f, I(0), std::nullopt); }), kIncompatible);
    const Frame out = fill_nulls(f, I(0), Names{"s", "i", "d", "b"});
    EXPECT_TRUE(same_cells(cells_of(out, "s"), {S("a"), S("0")}));
    EXPECT_TRUE(same_cells(cells_of(out, "b"), {B(true), B(false)}));
    EXPECT_TRUE(same_cells(cells_of(fill_nulls(f, N, std::nullopt), "n"), {N, N}));
}

// Column names are checked before the value is converted, so the missing name is reported although
// "abc" is also incompatible with "i".
TEST(FillNulls, MissingColumnWinsOverIncompatibleValue) {
    EXPECT_EQ(message_of([] { fill_nulls(mixed(), S("abc"), Names{"i", "missing"}); }),
              "Column not found: missing");
}

// The storage-and-mask constructor puts 99 behind row 1's null flag. A null fill keeps the mask,
// and the stored 99 becomes 0.
TEST(FillNulls, NullFillKeepsNullsWithPlaceholders) {
    const Frame f = frame_of({Column("i", DType::INT64, std::vector<std::int64_t>{7, 99}, {false, true})});
    const Frame out = fill_nulls(f, N, std::nullopt);
    EXPECT_EQ(out.column("i").null_mask(), std::vector<bool>({false, true}));
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(out.column("i").data()), (std::vector<std::int64_t>{7, 0}));
}

// ---- strip_whitespace ----------------------------------------------------------

TEST(StripWhitespace, TrimsSpaceTabLineFeedAndCarriageReturnOnly) {
    // Without the unicode option only space, tab, line feed and carriage return are trimmed.
    // Vertical tab, form feed and the no-break space stay, and blanks inside the text are kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b \t\r\n", "a b"},
        {"\v x \f", "\v x \f"},
        {"   ", ""},
        {"", ""},
        {"x", "x"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not stripped
        {" a\t\tb ", "a\t\tb"},
    };
    for (const auto& [in, expected] : cases) {
        // Each case gets its own one-cell frame, so a failure names its input.
        const Frame out = strip_whitespace(frame_of({col("s", DType::STRING, {S(in)})}), std::nullopt);
        EXPECT_TRUE(same_cells(cells_of(out, "s"), {S(expected)})) << '"' << in << '"';
    }
}

TEST(StripWhitespace, NullsStayNullAndOtherTypesAreCopied) {
    const Frame f = frame_of({col("s", DType::STRING, {S(" a "), N}), col("t", DType::STRING, {S(" b "), N}),
                              col("i", DType::INT64, {I(1), N})});
    // With no subset, both string columns are stripped, nulls stay null, and the INT64 column
    // passes through unchanged.
    const Frame all = strip_whitespace(f, std::nullopt);
    EXPECT_TRUE(same_cells(cells_of(all, "s"), {S("a"), N}));
    EXPECT_TRUE(same_cells(cells_of(all, "t"), {S("b"), N}));
    EXPECT_TRUE(same_cells(cells_of(all, "i"), {I(1), N}));
    // A subset with a duplicate and a non-string column strips only "t", while "s" keeps its
    // spaces.
    const Frame some = strip_whitespace(f, Names{"t", "i", "t"});
    EXPECT_TRUE(same_cells(cells_of(some, "s"), {S(" a "), N}));
    EXPECT_TRUE(same_cells(cells_of(some, "t"), {S("b"), N}));
    EXPECT_EQ(some.column_names(), f.column_names());
    // An empty subset changes nothing. Lookup is case-sensitive, so "S" is not found.
    EXPECT_EQ(dump(strip_whitespace(f, Names{})), dump(f));
    EXPECT_EQ(message_of([&] { strip_whitespace(f, Names{"S"}); }), "Column not found: S");
}

// ---- normalize_case ------------------------------------------------------------

struct CaseCase {
    const char* mode;
    std::string in;
    std::string expected;
};

class NormalizeCase : public ::testing::TestWithParam<CaseCase> {};

// Each input sits beside a null, which must stay null in every mode.
TEST_P(NormalizeCase, TransformsEachCell) {
    const auto& c = GetParam();
    const Frame out = normalize_case(frame_of({col("s", DType::STRING, {S(c.in), N})}), std::nullopt, c.mode);
    EXPECT_TRUE(same_cells(cells_of(out, "s"), {S(c.expected), N})) << c.mode << " of \"" << c.in << '"';
}

// Without the unicode option only ASCII letters change, so é keeps its two bytes in lower and
// upper. Title case starts a word after space, tab, vertical tab, form feed, CR, LF, hyphen,
// underscore, period or slash. It does not start one after an apostrophe, comma, digit or opening
// parenthesis, and it lowers every other letter (mIXED -> Mixed).
INSTANTIATE_TEST_SUITE_P(
    Modes, NormalizeCase,
    ::testing::Values(CaseCase{"lower", "AbC-D\xc3\xa9" "f", "abc-d\xc3\xa9" "f"},
                      CaseCase{"lower", "", ""},
                      CaseCase{"upper", "abc-d\xc3\xa9" "f 1", "ABC-D\xc3\xa9" "F 1"},
                      CaseCase{"upper", "\xc3\xa9", "\xc3\xa9"},
                      CaseCase{"title", "hello world", "Hello World"},
                      CaseCase{"title", "HELLO-WORLD", "Hello-World"},
                      CaseCase{"title", "foo_bar.baz/qux", "Foo_Bar.Baz/Qux"},
                      CaseCase{"title", "o'neil", "O'neil"},
                      CaseCase{"title", "3rd street", "3rd Street"},
                      CaseCase{"title", "(note) x", "(note) X"},
                      CaseCase{"title", "a,b", "A,b"},
                      CaseCase{"title", "  x", "  X"},
                      CaseCase{"title", "a\tb\vc\fd\re\nf", "A\tB\vC\fD\rE\nF"},
                      CaseCase{"title", "", ""},
                      CaseCase{"title", "mIXED cASE", "Mixed Case"}));

// The case_type is validated after the subset and even when there are no rows. A bad mode with a
// missing subset name reports the missing column, and a frame holding only an empty INT64 column
// still throws. Matching is exact, so capitals, a trailing space and the empty string all fail.
TEST(NormalizeCaseErrors, CaseTypeIsCheckedAfterSubsetEvenWithoutRows) {
    const Frame f = frame_of({col("s", DType::STRING, {S("a")})});
    const Frame no_rows = frame_of({Column("i", DType::INT64)});
    for (const char* mode : {"Lower", "LOWER", "lower ", "", "Title"}) {
        EXPECT_EQ(message_of([&] { normalize_case(f, std::nullopt, mode); }),
                  "case must be 'lower', 'upper', or 'title'")
            << mode;
        EXPECT_THROW(normalize_case(no_rows, std::nullopt, mode), std::invalid_argument);
        EXPECT_EQ(message_of([&] { normalize_case(f, Names{"missing"}, mode); }), "Column not found: missing");
    }
}

// Non-string columns named in the subset are accepted and left exactly as they were, NULL_TYPE
// included.
TEST(NormalizeCaseErrors, OnlyStringColumnsChange) {
    const Frame f = frame_of({col("s", DType::STRING, {S("Ab")}), col("i", DType::INT64, {I(1)}),
                              col("n", DType::NULL_TYPE, {N})});
    const Frame out = normalize_case(f, Names{"i", "n", "s"}, "upper");
    EXPECT_TRUE(same_cells(cells_of(out, "s"), {S("AB")}));
    EXPECT_EQ(dump(out.column("i")), dump(f.column("i")));
    EXPECT_EQ(dump(out.column("n")), dump(f.column("n")));
}

// Each call returns a new frame. After successful and throwing calls alike, the input's dump,
// including storage at null rows, must be unchanged.
TEST(RewriteValues, InputFrameIsUnchanged) {
    const Frame f = mixed();
    const std::string before = dump(f);
    fill_nulls(f, N, std::nullopt);
    fill_nulls(f, S("1"), Names{"s", "i", "d", "b"});
    EXPECT_THROW(fill_nulls(f, S("abc"), std::nullopt), std::invalid_argument);
    strip_whitespace(f, std::nullopt);
    for (const char* mode : {"lower", "upper", "title"}) normalize_case(f, std::nullopt, mode);
    EXPECT_THROW(normalize_case(f, std::nullopt, "bad"), std::invalid_argument);
    EXPECT_EQ(dump(f), before);
}
