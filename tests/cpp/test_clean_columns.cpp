// Renaming and casting columns.

#include <gtest/gtest.h>

#include <cmath>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>

#include "test_clean_support.hpp"
#include "tolvi/value_to_text.hpp"

using namespace clean_test;

namespace {

// Puts the cells into a one-column frame named "c" and casts it in the default mode. It checks
// that the result's dtype name is exactly target, then returns the cast cells.
Cells cast_cells(DType source, const Cells& cells, const std::string& target) {
    const Frame f = frame_of({col("c", source, cells)});
    const Frame out = cast_types(f, {{"c", target}});
    EXPECT_EQ(dtype_to_string(out.column("c").dtype()), target);
    return cells_of(out, "c");
}

// The reference route: the value's text parsed as the target type, with
// the standard conversions (a failed parse is null).
CellValue through_text(const std::string& text, DType target) {
    // std::stoll and std::stod skip leading whitespace and parse a numeric prefix, so "12abc"
    // gives 12. They throw invalid_argument when there are no digits and out_of_range when the
    // number is too big. Both exceptions derive from logic_error and end as null below. This is
    // the reference for the prefix mode.
    try {
        switch (target) {
            case DType::STRING: return text;
            // Only a prefix is read: " 42" gives 42, "1e3" gives 1 and "0x1A" gives 0.
            case DType::INT64: return static_cast<std::int64_t>(std::stoll(text));
            case DType::FLOAT64: {
                try {
                    // stod also reads hexadecimal, inf and nan forms, so "0x1A" gives 26.0.
                    return std::stod(text);
                } catch (const std::out_of_range&) {
                    // A subnormal value is kept; a true underflow or overflow is null.
                    const double v = std::strtod(text.c_str(), nullptr);
                    if (v != 0.0 && std::isfinite(v)) return v;
                    return N;
                }
            }
            // This branch covers BOOL. Only "true" in any case, or "1", is true. Every other text,
            // including "yes", " true" and "", is false and never null.
            default: {
                std::string lower = text;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return lower == "true" || lower == "1";
            }
        }
    } catch (const std::logic_error&) {
        return N;
    }
}

// The whole-text rules written out with regular expressions: the cell a text
// gives under errors "null" (N when it is not a value of the target type).
CellValue whole_text_model(const std::string& text, DType target) {
    // The whole text must be an optional sign and digits. Spaces are not allowed, so " 42", "1e3"
    // and "0x1A" all fail.
    static const std::regex int_form("[+-]?[0-9]+");
    // This accepts "5.", ".5", "-.5e-3", and inf, infinity and nan in any case with an optional
    // sign. It rejects hexadecimal, "nan(1)", commas and surrounding spaces.
    static const std::regex double_form("[+-]?(([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?|inf|infinity|nan)",
                                        std::regex::icase);
    switch (target) {
        case DType::STRING: return text;
        case DType::INT64: {
            if (!std::regex_match(text, int_form)) return N;
            // errno is reset because strtoll sets it only on failure. "9223372036854775808" gives
            // ERANGE and becomes null, while "-9223372036854775808" fits.
            errno = 0;
            const long long v = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == ERANGE) return N;
            return static_cast<std::int64_t>(v);
        }
        case DType::FLOAT64: {
            if (!std::regex_match(text, double_form)) return N;
            errno = 0;
            const double v = std::strtod(text.c_str(), nullptr);
            // ERANGE with a zero or infinite result is a true underflow or overflow, so "1e-400"
            // and "1e400" become null. A nonzero finite result is kept even under ERANGE.
            if (errno == ERANGE && (v == 0.0 || std::isinf(v))) return N;
            return v;
        }
        default: {
            std::string lower = text;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Unlike through_text, any text other than these four forms, in any case, is null:
            // "yes", "t" and "" all give N.
            if (lower == "true" || lower == "1") return true;
            if (lower == "false" || lower == "0") return false;
            return N;
        }
    }
}

// The texts of the table below: each one against every target and mode.
const std::vector<std::string> kCastTexts = {
    "5", "-7", "+7", "007", " 42", "42 ", "12abc", "1e3", "12.9", "7.9", "0x1A", "3.5kg", " 1,234.50 ",
    "1,5", "1_000", ".5", "5.", "-.5e-3", "1E+05", "inf", "-Infinity", "NaN", "nan(1)", "1e400", "1e-400",
    "4.9e-324", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "true", "TRUE", "False",
    "1", "0", "yes", "t", "no", "", " ", "abc", "\xc2\xa0" "5"};

}  // namespace

// ---- rename_columns ------------------------------------------------------------

TEST(RenameColumns, RenamesSimultaneouslyByCurrentName) {
    // Each of the three columns holds one row, so row 0 of column 0 can show that renaming never
    // moves cells.
    const Frame f = frame_of({col("a", DType::INT64, {I(1)}), col("b", DType::STRING, {S("x")}),
                              col("c", DType::BOOL, {B(true)})});
    struct Case {
        NameMap mapping;
        Names names;
    };
    // The cases cover these rules in turn. An empty map and an unknown key change nothing. The
    // swap a<->b is applied at once, not one rename after the other. a->b with b->d gives b, d, c.
    // A new name may be empty. Keys match case-sensitively, so "A" leaves "a" alone.
    const std::vector<Case> cases = {
        {{}, {"a", "b", "c"}},
        {{{"zzz", "q"}}, {"a", "b", "c"}},
        {{{"a", "b"}, {"b", "a"}}, {"b", "a", "c"}},
        {{{"a", "b"}, {"b", "d"}}, {"b", "d", "c"}},
        {{{"c", ""}}, {"a", "b", ""}},
        {{{"A", "x"}}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        const Frame out = rename_columns(f, c.mapping);
        EXPECT_EQ(out.column_names(), c.names);
        EXPECT_TRUE(same_cells(cells_of(out.column(0)), {I(1)}));  // cells stay in place
    }
}

TEST(RenameColumns, RepeatedNewNameIndexesTheLastColumn) {
    const Frame f = frame_of({col("a", DType::INT64, {I(1)}), col("b", DType::STRING, {S("x")})});
    // Renaming a to b gives two columns named b. Lookup by name then finds the later one, index 1,
    // while column 0 keeps its INT64 dtype. The source frame keeps its old names.
    const Frame out = rename_columns(f, {{"a", "b"}});
    EXPECT_EQ(out.column_names(), Names({"b", "b"}));
    EXPECT_EQ(out.column_index("b"), 1u);
    EXPECT_EQ(out.column(0).dtype(), DType::INT64);
    EXPECT_EQ(f.column_names(), Names({"a", "b"}));
}

// ---- cast_types: the table -----------------------------------------------------

struct CastCase {
    DType source;
    Cells cells;
    const char* target;
    Cells expected;
};

// Every case here runs cast_types with no mode argument, so they check the default, prefix-reading
// mode.
class CastTable : public ::testing::TestWithParam<CastCase> {};

TEST_P(CastTable, ConvertsEveryCell) {
    const auto& c = GetParam();
    const Cells got = cast_cells(c.source, c.cells, c.target);
    EXPECT_TRUE(same_cells(got, c.expected))
        << dtype_to_string(c.source) << " " << show(c.cells) << " -> " << c.target << " gave " << show(got);
}

// Strings are read by prefix: "7.9" to int64 gives 7, and "12abc" gives 12. "99999999999999999999"
// and "9223372036854775808" overflow and give null. "\v7" gives 7 because the vertical tab counts
// as whitespace. To bool, every text except true in any case or "1" gives false, including "x", "
// true" and ""; only null stays null.
INSTANTIATE_TEST_SUITE_P(
    FromString, CastTable,
    ::testing::Values(
        CastCase{DType::STRING, {S("5"), N, S("x"), S("7.9")}, "int64", {I(5), N, N, I(7)}},
        CastCase{DType::STRING, {S("5"), N, S("x"), S("7.9")}, "float64", {D(5.0), N, N, D(7.9)}},
        CastCase{DType::STRING, {S("5"), N, S("x"), S("7.9")}, "bool", {B(false), N, B(false), B(false)}},
        CastCase{DType::STRING, {S(" 42"), S("12abc"), S("1e3"), S("0x1A"), S(""), S("99999999999999999999")},
                 "int64", {I(42), I(12), I(1), I(0), N, N}},
        CastCase{DType::STRING, {S("-9223372036854775808"), S("9223372036854775808"), S("+5"), S("+-5"), S("\v7")},
                 "int64", {I(INT64_MIN), N, I(5), N, I(7)}},
        CastCase{DType::STRING, {S("3.5kg"), S("1e5"), S("0x1A"), S("inf"), S("abc"), S(""), S("1e400")},
                 "float64", {D(3.5), D(100000.0), D(26.0), D(kInf), N, N, N}},
        CastCase{DType::STRING, {S("true"), S("TRUE"), S("True"), S("1"), S("yes"), S("0"), S(" true"), S("")},
                 "bool", {B(true), B(true), B(true), B(true), B(false), B(false), B(false), B(false)}},
        CastCase{DType::STRING, {S("a"), N, S("")}, "string", {S("a"), N, S("")}}));

// int64 to float64 rounds to the nearest double: 9007199254740993 is one past 2^53 and has no
// exact double, so it becomes 9007199254740992.0. Any nonzero int is true as a bool.
INSTANTIATE_TEST_SUITE_P(
    FromInt64, CastTable,
    ::testing::Values(CastCase{DType::INT64, {I(-42), N, I(INT64_MIN)}, "string", {S("-42"), N, S("-9223372036854775808")}},
                      CastCase{DType::INT64, {I(3), N, I(9007199254740993)}, "float64", {D(3.0), N, D(9007199254740992.0)}},
                      CastCase{DType::INT64, {I(1), I(0), I(2), I(-1), N}, "bool", {B(true), B(false), B(true), B(true), N}},
                      CastCase{DType::INT64, {I(7), N}, "int64", {I(7), N}}));

// In default mode a float is written with six decimals ("1.000000"), so 1e-7 prints as "0.000000".
// To int64, that text is parsed by prefix. 0.9999999 prints "1.000000" and gives 1, -0.5 prints
// "-0.500000" and gives 0, and -2.9 gives -2. NaN and inf print no digits, and 2^63 overflows, so
// all three give null. To bool, any nonzero value and NaN are true.
INSTANTIATE_TEST_SUITE_P(
    FromFloat64, CastTable,
    ::testing::Values(
        CastCase{DType::FLOAT64, {D(1.0), D(0.25), N}, "string", {S("1.000000"), S("0.250000"), N}},
        CastCase{DType::FLOAT64, {D(1e-7), D(kNaN), D(-kInf)}, "string", {S("0.000000"), S("nan"), S("-inf")}},
        CastCase{DType::FLOAT64, {D(1.0), D(0.25), D(-0.5), D(-2.9), N}, "int64", {I(1), I(0), I(0), I(-2), N}},
        CastCase{DType::FLOAT64, {D(0.9999999), D(-1.9999999), D(2.9999994)}, "int64", {I(1), I(-2), I(2)}},
        CastCase{DType::FLOAT64, {D(kNaN), D(kInf), D(9223372036854775808.0), D(-9223372036854775808.0)},
                 "int64", {N, N, N, I(INT64_MIN)}},
        CastCase{DType::FLOAT64, {D(0.1234567), D(1e-7), D(-0.0), D(kNaN), N}, "float64",
                 {D(0.1234567), D(1e-7), D(-0.0), D(kNaN), N}},
        CastCase{DType::FLOAT64, {D(1.0), D(0.25), D(0.0), D(-0.0), D(kNaN), D(-2.0), N}, "bool",
                 {B(true), B(true), B(false), B(false), B(true), B(true), N}}));

INSTANTIATE_TEST_SUITE_P(
    FromBool, CastTable,
    ::testing::Values(CastCase{DType::BOOL, {B(true), B(false), N}, "string", {S("true"), S("false"), N}},
                      CastCase{DType::BOOL, {B(true), B(false), N}, "int64", {I(1), I(0), N}},
                      CastCase{DType::BOOL, {B(true), B(false), N}, "float64", {D(1.0), D(0.0), N}},
                      CastCase{DType::BOOL, {B(true), B(false), N}, "bool", {B(true), B(false), N}}));

// This NULL_TYPE column has a row pushed with a value, and that row reads as the empty text. Cast
// in the default mode, it becomes "" as a string, null as a number because stoll("") throws, and
// false as a bool. The row pushed as null stays null.
TEST(CastTypes, NullTypeRowsWithValuesHaveTheEmptyText) {
    Column nothing("c", DType::NULL_TYPE);
    nothing.push_back(I(5));
    nothing.push_null();
    const Frame f = frame_of({std::move(nothing)});
    const std::vector<std::pair<std::string, Cells>> cases = {
        {"string", {S(""), N}}, {"int64", {N, N}}, {"float64", {N, N}}, {"bool", {B(false), N}}};
    for (const auto& [target, expected] : cases) {
        EXPECT_TRUE(same_cells(cells_of(cast_types(f, {{"c", target}}), "c"), expected)) << target;
    }
}

// ---- cast_types: the direct conversions equal the text route ---------------------

TEST(CastTypes, StringCellsParseAsTheStandardConversions) {
    // Hand-picked texts at the parse edges: leading whitespace, hex floats, nan payloads, overflow
    // and underflow, subnormals, and a 5-byte text with a NUL inside. Every cell must equal
    // through_text for its own text.
    std::vector<std::string> texts = {"0", "-0", "+0", "12", " \t\n12", "1.", ".5", "-.5", "5.", "1e", "1e+",
                                      "1e-5", "1E5", "0x10", "0X1p3", "nan", "NAN", "-nan", "nan(12)", "inf",
                                      "-Infinity", "infinit", "1e308", "1e309", "-1e309", "2.2250738585072014e-308",
                                      "4.9e-324", "1e-400", "123456789012345678901234567890", "0.1", "1_000",
                                      std::string("12\0" "34", 5), "\xa0" "5", "9223372036854775807",
                                      "-9223372036854775809", "00012", "--1", "+", "-", " "};
    std::mt19937 rng(12345);
    const std::string alphabet = "0123456789.eE+- xXpnaif";
    // With a fixed seed, 3000 random texts of 0 to 8 characters are drawn from digits and the
    // letters that make signs, exponents, hex, nan and inf. This probes prefixes the hand-picked
    // list misses.
    for (int k = 0; k < 3000; ++k) {
        std::string t;
        const int len = static_cast<int>(rng() % 9);
        for (int i = 0; i < len; ++i) t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    Cells cells;
    for (const auto& t : texts) cells.push_back(S(t));
    for (DType target : {DType::INT64, DType::FLOAT64, DType::BOOL, DType::STRING}) {
        const Cells got = cast_cells(DType::STRING, cells, dtype_to_string(target));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_TRUE(same_cells({got[i]}, {through_text(texts[i], target)}))
                << '"' << texts[i] << "\" -> " << dtype_to_string(target) << " gave " << show(got[i]);
        }
    }
}

TEST(CastTypes, FloatToIntTakesTheIntegerOfTheSixDecimalText) {
    Cells cells;
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 20000; ++k) {
        // rng() % 40 - 20 gives exponents from -20 to 19, so magnitudes run from 1e-20 to about
        // 1e19. The largest ones are near or past the int64 range.
        const double magnitude = std::pow(10.0, static_cast<double>(rng() % 40) - 20.0);
        double v = unit(rng) * magnitude * ((rng() & 1) ? 1 : -1);
        if (k % 4 == 0) v = std::nextafter(std::round(v), 0.0);  // just below a whole number
        if (k % 4 == 1) v = std::round(v) - 5e-7;                // around the rounding carry
        cells.push_back(D(v));
    }
    // The expected int is stoll of double_to_text(v), not a plain truncation of v. For 3, the
    // double just below prints as "3.000000" and must give 3, not 2.
    const Cells got = cast_cells(DType::FLOAT64, cells, "int64");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double v = std::get<double>(cells[i]);
        EXPECT_TRUE(same_cells({got[i]}, {through_text(double_to_text(v), DType::INT64)}))
            << double_to_text(v) << " gave " << show(got[i]);
    }
}

// ---- cast_types: whole texts and exact numbers ------------------------------------

// Every text of the table x every target x every mode, against the models.
TEST(CastModes, TextsByTheWholeTextRules) {
    Cells cells;
    for (const auto& t : kCastTexts) cells.push_back(S(t));
    const Frame f = frame_of({col("c", DType::STRING, cells)});
    for (DType target : {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL}) {
        const NameMap mapping = {{"c", dtype_to_string(target)}};
        // NULLS must match whole_text_model, PREFIX must match through_text, and no mode argument
        // must give the same cells as PREFIX.
        const Cells nulls = cells_of(cast_types(f, mapping, CastErrors::NULLS), "c");
        const Cells prefix = cells_of(cast_types(f, mapping, CastErrors::PREFIX), "c");
        EXPECT_TRUE(same_cells(prefix, cells_of(cast_types(f, mapping), "c")));  // the default
        for (std::size_t i = 0; i < kCastTexts.size(); ++i) {
            const std::string& t = kCastTexts[i];
            const CellValue want = whole_text_model(t, target);
            EXPECT_TRUE(same_cells({nulls[i]}, {want}))
                << '"' << t << "\" -> " << dtype_to_string(target) << " gave " << show(nulls[i]);
            EXPECT_TRUE(same_cells({prefix[i]}, {through_text(t, target)}))
                << '"' << t << "\" prefix -> " << dtype_to_string(target) << " gave " << show(prefix[i]);
            // Alone in a column, a text raises exactly when it gives null.
            const Frame one = frame_of({col("c", DType::STRING, {S("0"), S(t)})});
            const std::string message = message_of([&] { cast_types(one, mapping, CastErrors::RAISE); });
            // A null model result is exactly the case where RAISE must throw, with a message
            // naming the column, target, text and row. Otherwise it must not throw at all.
            if (want.index() == 0) {
                EXPECT_NE(message.find("Cannot cast column 'c' to " + dtype_to_string(target) + ": the text '" + t +
                                       "' at row 1 is not "),
                          std::string::npos)
                    << message;
            } else {
                EXPECT_EQ(message, "<no exception>") << t;
            }
        }
    }
}

// For each character, one draw in three picks from the whole alphabet and the rest pick digits
// only, so many texts look like numbers. Every seventh cell is null, and it must stay null
// whatever its text. The mode is passed as the string "null".
TEST(CastModes, RandomTextsFollowTheModel) {
    std::mt19937 rng(4711);
    const std::string alphabet = "0123456789.eE+- xXinfatyINFATY";
    Cells cells;
    std::vector<std::string> texts;
    for (int k = 0; k < 20000; ++k) {
        std::string t;
        const int len = static_cast<int>(rng() % 10);
        for (int i = 0; i < len; ++i) t += alphabet[rng() % (rng() % 3 == 0 ? alphabet.size() : 10)];
        texts.push_back(t);
        cells.push_back(k % 7 == 0 ? N : S(t));
    }
    const Frame f = frame_of({col("c", DType::STRING, cells)});
    for (DType target : {DType::INT64, DType::FLOAT64, DType::BOOL}) {
        const Cells got = cells_of(cast_types(f, {{"c", dtype_to_string(target)}}, "null"), "c");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const CellValue want = cells[i].index() == 0 ? N : whole_text_model(texts[i], target);
            ASSERT_TRUE(same_cells({got[i]}, {want}))
                << '"' << texts[i] << "\" -> " << dtype_to_string(target) << " gave " << show(got[i]);
        }
    }
}

struct ModeCase {
    DType source;
    Cells cells;
    const char* target;
    Cells expected;  // under "null"; under "raise" the first N of a non-null cell throws
};

class ExactCastTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ExactCastTable, ConvertsEveryCell) {
    const auto& c = GetParam();
    const Frame f = frame_of({col("c", c.source, c.cells)});
    // Only the NULLS result is compared with expected here; RAISE is checked below.
    const Cells got = cells_of(cast_types(f, {{"c", c.target}}, CastErrors::NULLS), "c");
    EXPECT_TRUE(same_cells(got, c.expected))
        << dtype_to_string(c.source) << " " << show(c.cells) << " -> " << c.target << " gave " << show(got);
    bool lost = false;
    // lost is true when some non-null input is expected to become null. Then RAISE must throw
    // invalid_argument. Otherwise RAISE must give the same cells as NULLS.
    for (std::size_t i = 0; i < c.cells.size(); ++i) lost = lost || (c.cells[i].index() != 0 && c.expected[i].index() == 0);
    if (lost) EXPECT_THROW(cast_types(f, {{"c", c.target}}, CastErrors::RAISE), std::invalid_argument);
    else EXPECT_TRUE(same_cells(cells_of(cast_types(f, {{"c", c.target}}, CastErrors::RAISE), "c"), c.expected));
}

// Exact conversions. A float becomes its shortest round-trip text ("1.0", "1e-07",
// "0.3333333333333333"). A float becomes an int only when it is whole and in range, so 0.5, -2.9,
// 0.9999999, NaN, inf and 2^63 fail. The literal 9007199254740993.0 is already 9007199254740992 as
// a double. Strings are read as whole texts: "1e3" gives 1000.0, while " 1,234.50 " and "3.5kg"
// fail. Only true, false, 1 and 0, in any case, are bools.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ExactCastTable,
    ::testing::Values(
        ModeCase{DType::FLOAT64, {D(1e-7), D(1.0 / 3.0), D(1.0), D(-0.0), D(1e16), D(kNaN), D(-kInf), N}, "string",
                 {S("1e-07"), S("0.3333333333333333"), S("1.0"), S("-0.0"), S("1e+16"), S("nan"), S("-inf"), N}},
        ModeCase{DType::FLOAT64, {D(1.0), D(-2.0), D(-0.0), D(9007199254740993.0), D(-9223372036854775808.0), N},
                 "int64", {I(1), I(-2), I(0), I(9007199254740992), I(INT64_MIN), N}},
        ModeCase{DType::FLOAT64, {D(0.5), D(-2.9), D(0.9999999), D(kNaN), D(kInf), D(9223372036854775808.0)},
                 "int64", {N, N, N, N, N, N}},
        ModeCase{DType::FLOAT64, {D(0.1234567), D(1e-7), D(kNaN), N}, "float64", {D(0.1234567), D(1e-7), D(kNaN), N}},
        ModeCase{DType::FLOAT64, {D(0.25), D(0.0), D(-0.0), D(kNaN), N}, "bool", {B(true), B(false), B(false), B(true), N}},
        ModeCase{DType::INT64, {I(9007199254740993), I(-3), N}, "float64", {D(9007199254740992.0), D(-3.0), N}},
        ModeCase{DType::INT64, {I(-42), I(INT64_MIN), N}, "string", {S("-42"), S("-9223372036854775808"), N}},
        ModeCase{DType::INT64, {I(1), I(0), I(-1), N}, "bool", {B(true), B(false), B(true), N}},
        ModeCase{DType::BOOL, {B(true), B(false), N}, "int64", {I(1), I(0), N}},
        ModeCase{DType::BOOL, {B(true), B(false), N}, "float64", {D(1.0), D(0.0), N}},
        ModeCase{DType::BOOL, {B(true), B(false), N}, "string", {S("true"), S("false"), N}},
        ModeCase{DType::STRING, {S(" 1,234.50 "), S("3.5kg"), S("12abc"), S("1e3"), S("banana")}, "float64",
                 {N, N, N, D(1000.0), N}},
        ModeCase{DType::STRING, {S("banana"), S("yes"), S("t"), S("TRUE"), S("0")}, "bool",
                 {N, N, N, B(true), B(false)}}));

TEST(CastModes, FloatToTextIsWhatReadsBack) {
    std::mt19937_64 rng(7);
    Cells cells;
    // Each value is an integer between -1000000 and 1000000 divided by 10^0 through 10^11, giving
    // short decimals whose shortest text must read back to the same double.
    for (int k = 0; k < 5000; ++k) {
        const double v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) /
                         std::pow(10.0, static_cast<double>(rng() % 12));
        cells.push_back(D(v));
    }
    const Cells got = cells_of(cast_types(frame_of({col("c", DType::FLOAT64, cells)}), {{"c", "string"}}, "null"), "c");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_TRUE(same_cells({got[i]}, {S(double_to_shortest_text(std::get<double>(cells[i])))}));
        const double back = std::strtod(std::get<std::string>(got[i]).c_str(), nullptr);
        EXPECT_EQ(back, std::get<double>(cells[i]));
    }
}

// A text source is reported as "the text" and a float source as "the value". Row numbers count
// every row, nulls included: 3.5kg is row 2 even though row 1 is null.
TEST(CastModes, RaiseNamesColumnRowAndValue) {
    const Frame f = frame_of({col("ok", DType::STRING, {S("x"), S("y"), S("z")}),
                              col("amount", DType::STRING, {S("1.5"), N, S("3.5kg")}),
                              col("n", DType::FLOAT64, {D(1.0), D(2.5), N})});
    EXPECT_EQ(message_of([&] { cast_types(f, {{"amount", "float64"}}, "raise"); }),
              "Cannot cast column 'amount' to float64: the text '3.5kg' at row 2 is not a float64 "
              "(a decimal number, inf or nan)");
    EXPECT_EQ(message_of([&] { cast_types(f, {{"ok", "int64"}}, CastErrors::RAISE); }),
              "Cannot cast column 'ok' to int64: the text 'x' at row 0 is not an int64 (an optional sign and digits)");
    EXPECT_EQ(message_of([&] { cast_types(f, {{"ok", "bool"}}, CastErrors::RAISE); }),
              "Cannot cast column 'ok' to bool: the text 'x' at row 0 is not a bool (true, false, 1 or 0)");
    EXPECT_EQ(message_of([&] { cast_types(f, {{"n", "int64"}}, CastErrors::RAISE); }),
              "Cannot cast column 'n' to int64: the value 2.5 at row 1 is not a whole number in the int64 range");
    // The first column in frame order that fails is named; the input is unchanged.
    const std::string before = dump(f);
    EXPECT_NE(message_of([&] { cast_types(f, {{"n", "int64"}, {"amount", "int64"}}, "raise"); }).find("'amount'"),
              std::string::npos);
    EXPECT_EQ(dump(f), before);
    // A NUL in a name or text is written \x00.
    const Frame nul = frame_of({col(std::string("a\0b", 3), DType::STRING, {S(std::string("1\0", 2))})});
    EXPECT_EQ(message_of([&] { cast_types(nul, {{std::string("a\0b", 3), "int64"}}, "raise"); }),
              "Cannot cast column 'a\\x00b' to int64: the text '1\\x00' at row 0 is not an int64 "
              "(an optional sign and digits)");
}

// Set bits in nulls mark null rows, so only rows 3 and 7 hold values. Each column stores just
// those two values, in order. Errors must report the frame row 7, not the stored index 1. The
// null-mode result expands back to 10 rows, with 4 at row 3.
TEST(CastModes, RaiseCountsRowsOfCompactColumns) {
    // Mostly null: the values of the non-null rows alone are stored.
    Bitmap nulls(10, true);
    nulls.reset(3);
    nulls.reset(7);
    const Column texts = Column::from_texts("t", [] {
        TextCellsBuilder b;
        b.add("4");
        b.add("x");
        return std::move(b).finish();
    }(), nulls);
    const Column doubles = Column::from_values("d", DType::FLOAT64, std::vector<double>{4.0, 0.5}, nulls);
    ASSERT_TRUE(texts.compact() && doubles.compact());
    const Frame f = frame_of({texts, doubles});
    EXPECT_NE(message_of([&] { cast_types(f, {{"t", "int64"}}, "raise"); }).find("'x' at row 7"), std::string::npos);
    EXPECT_NE(message_of([&] { cast_types(f, {{"d", "int64"}}, "raise"); }).find("0.5 at row 7"), std::string::npos);
    const Frame out = cast_types(f, {{"t", "int64"}, {"d", "int64"}}, "null");
    for (const char* name : {"t", "d"}) {
        const Cells got = cells_of(out, name);
        for (std::size_t r = 0; r < 10; ++r) EXPECT_TRUE(same_cells({got[r]}, {r == 3 ? I(4) : N})) << name << r;
    }
}

// In null mode the empty text of the valued row is not a bool, so it gives null there, unlike the
// default mode's false. RAISE reports it as the text '' at row 0.
TEST(CastModes, NullTypeRowsWithValuesHaveTheEmptyText) {
    Column nothing("c", DType::NULL_TYPE);
    nothing.push_back(I(5));
    nothing.push_null();
    const Frame f = frame_of({std::move(nothing)});
    const std::vector<std::pair<std::string, Cells>> cases = {
        {"string", {S(""), N}}, {"int64", {N, N}}, {"float64", {N, N}}, {"bool", {N, N}}};
    for (const auto& [target, expected] : cases) {
        EXPECT_TRUE(same_cells(cells_of(cast_types(f, {{"c", target}}, "null"), "c"), expected)) << target;
    }
    EXPECT_EQ(message_of([&] { cast_types(f, {{"c", "bool"}}, "raise"); }),
              "Cannot cast column 'c' to bool: the text '' at row 0 is not a bool (true, false, 1 or 0)");
}

TEST(CastModes, ModeNames) {
    const Frame f = frame_of({col("c", DType::STRING, {S("12abc")})});
    EXPECT_TRUE(same_cells(cells_of(cast_types(f, {{"c", "int64"}}, "prefix"), "c"), {I(12)}));
    EXPECT_TRUE(same_cells(cells_of(cast_types(f, {{"c", "int64"}}, "null"), "c"), {N}));
    // Mode names must match exactly in lowercase, so even a trailing space is rejected. The mode
    // is checked first, so the unknown target "nope" is never reported.
    for (const char* bad : {"Null", "NULL", "ignore", "", "coerce", "raise "}) {
        // Checked before any column, even an unknown target.
        EXPECT_EQ(message_of([&] { cast_types(f, {{"c", "nope"}}, bad); }),
                  "errors must be 'prefix', 'null', or 'raise'")
            << bad;
    }
    // Target names are case-sensitive: "Int64" is unknown.
    EXPECT_EQ(message_of([&] { cast_types(f, {{"c", "Int64"}}, "null"); }), "Unknown target dtype for column 'c': Int64");
}

// ---- cast_types: errors and the rest -------------------------------------------

TEST(CastTypes, UnknownTargetNamesTheFirstBadColumn) {
    const Frame f = frame_of({col("price", DType::FLOAT64, {D(1.0)}), col("qty", DType::INT64, {I(1)})});
    // Each bad target is echoed exactly as given, including the empty one and one with a leading
    // space.
    for (const char* target : {"Int64", "INT", "null", "", "double", " int64"}) {
        EXPECT_EQ(message_of([&] { cast_types(f, {{"price", target}}); }),
                  std::string("Unknown target dtype for column 'price': ") + target);
    }
    EXPECT_THROW(cast_types(f, {{"price", "double"}}), std::invalid_argument);
    // Only one column is named: price, which comes first in the frame and whose target is y.
    EXPECT_EQ(message_of([&] { cast_types(f, {{"qty", "x"}, {"price", "y"}}); }),
              "Unknown target dtype for column 'price': y");
}

TEST(CastTypes, UnmappedColumnsAndUnknownKeys) {
    const Frame f = frame_of({col("a", DType::INT64, {I(1), N}), col("b", DType::STRING, {S("2"), N})});
    // An empty map, or one with only unknown keys, gives a frame whose whole dump equals the
    // input. Unmapped columns keep their dump and the column order is kept.
    EXPECT_EQ(dump(cast_types(f, {})), dump(f));
    EXPECT_EQ(dump(cast_types(f, {{"zzz", "bool"}})), dump(f));
    const Frame out = cast_types(f, {{"b", "int64"}});
    EXPECT_EQ(dump(out.column("a")), dump(f.column("a")));
    EXPECT_TRUE(same_cells(cells_of(out, "b"), {I(2), N}));
    EXPECT_EQ(out.column_names(), Names({"a", "b"}));
}

TEST(CastTypes, NullRowsGetThePlaceholder) {
    // The second argument marks row 1 null, so 9.0 is not a real value there. In the output, the
    // storage of a null row holds a placeholder: "" for strings and 0.0 for floats, even when
    // casting float64 to float64.
    const Frame f = frame_of({Column("d", DType::FLOAT64, std::vector<double>{2.5, 9.0}, {false, true})});
    const Frame out = cast_types(f, {{"d", "string"}});
    EXPECT_EQ(std::get<std::vector<std::string>>(out.column("d").data()), (std::vector<std::string>{"2.500000", ""}));
    const Frame same = cast_types(f, {{"d", "float64"}});
    EXPECT_EQ(std::get<std::vector<double>>(same.column("d").data()), (std::vector<double>{2.5, 0.0}));
}

TEST(CastTypes, InconsistentColumnFails) {
    // set_dtype makes the declared dtype disagree with the int64 data it stores. Every operation,
    // even an empty cast or an empty rename, must throw logic_error.
    Column bad = col("a", DType::INT64, {I(1)});
    bad.set_dtype(DType::STRING);
    const Frame f = frame_of({std::move(bad)});
    EXPECT_THROW(cast_types(f, {{"a", "int64"}}), std::logic_error);
    EXPECT_THROW(cast_types(f, {}), std::logic_error);
    EXPECT_THROW(rename_columns(f, {}), std::logic_error);
}

TEST(RenameCast, InputFrameIsUnchanged) {
    const Frame f = frame_of({col("a", DType::FLOAT64, {D(0.1234567), N}), col("b", DType::STRING, {S("7"), N})});
    const std::string before = dump(f);
    rename_columns(f, {{"a", "b"}, {"b", "a"}});
    cast_types(f, {{"a", "string"}, {"b", "int64"}});
    // The throw comes from the case-sensitive "Bool", after column a could have been cast, yet the
    // input frame's dump is unchanged.
    EXPECT_THROW(cast_types(f, {{"a", "bool"}, {"b", "Bool"}}), std::invalid_argument);
    EXPECT_EQ(dump(f), before);
}
