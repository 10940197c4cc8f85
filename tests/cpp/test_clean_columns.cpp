// Renaming and casting columns.

#include <gtest/gtest.h>

#include <cmath>

#include <cctype>
#include <random>
#include <stdexcept>

#include "test_clean_support.hpp"
#include "tolvi/value_to_text.hpp"

using namespace clean_test;

namespace {

Cells cast_cells(DType source, const Cells& cells, const std::string& target) {
    const Frame f = frame_of({col("c", source, cells)});
    const Frame out = cast_types(f, {{"c", target}});
    EXPECT_EQ(dtype_to_string(out.column("c").dtype()), target);
    return cells_of(out, "c");
}

// The reference route: the value's text parsed as the target type, with
// the standard conversions (a failed parse is null).
CellValue through_text(const std::string& text, DType target) {
    try {
        switch (target) {
            case DType::STRING: return text;
            case DType::INT64: return static_cast<std::int64_t>(std::stoll(text));
            case DType::FLOAT64: {
                try {
                    return std::stod(text);
                } catch (const std::out_of_range&) {
                    // A subnormal value is kept; a true underflow or overflow is null.
                    const double v = std::strtod(text.c_str(), nullptr);
                    if (v != 0.0 && std::isfinite(v)) return v;
                    return N;
                }
            }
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

}  // namespace

// ---- rename_columns ------------------------------------------------------------

TEST(RenameColumns, RenamesSimultaneouslyByCurrentName) {
    const Frame f = frame_of({col("a", DType::INT64, {I(1)}), col("b", DType::STRING, {S("x")}),
                              col("c", DType::BOOL, {B(true)})});
    struct Case {
        NameMap mapping;
        Names names;
    };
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

class CastTable : public ::testing::TestWithParam<CastCase> {};

TEST_P(CastTable, ConvertsEveryCell) {
    const auto& c = GetParam();
    const Cells got = cast_cells(c.source, c.cells, c.target);
    EXPECT_TRUE(same_cells(got, c.expected))
        << dtype_to_string(c.source) << " " << show(c.cells) << " -> " << c.target << " gave " << show(got);
}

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

INSTANTIATE_TEST_SUITE_P(
    FromInt64, CastTable,
    ::testing::Values(CastCase{DType::INT64, {I(-42), N, I(INT64_MIN)}, "string", {S("-42"), N, S("-9223372036854775808")}},
                      CastCase{DType::INT64, {I(3), N, I(9007199254740993)}, "float64", {D(3.0), N, D(9007199254740992.0)}},
                      CastCase{DType::INT64, {I(1), I(0), I(2), I(-1), N}, "bool", {B(true), B(false), B(true), B(true), N}},
                      CastCase{DType::INT64, {I(7), N}, "int64", {I(7), N}}));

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
    std::vector<std::string> texts = {"0", "-0", "+0", "12", " \t\n12", "1.", ".5", "-.5", "5.", "1e", "1e+",
                                      "1e-5", "1E5", "0x10", "0X1p3", "nan", "NAN", "-nan", "nan(12)", "inf",
                                      "-Infinity", "infinit", "1e308", "1e309", "-1e309", "2.2250738585072014e-308",
                                      "4.9e-324", "1e-400", "123456789012345678901234567890", "0.1", "1_000",
                                      std::string("12\0" "34", 5), "\xa0" "5", "9223372036854775807",
                                      "-9223372036854775809", "00012", "--1", "+", "-", " "};
    std::mt19937 rng(12345);
    const std::string alphabet = "0123456789.eE+- xXpnaif";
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
        const double magnitude = std::pow(10.0, static_cast<double>(rng() % 40) - 20.0);
        double v = unit(rng) * magnitude * ((rng() & 1) ? 1 : -1);
        if (k % 4 == 0) v = std::nextafter(std::round(v), 0.0);  // just below a whole number
        if (k % 4 == 1) v = std::round(v) - 5e-7;                // around the rounding carry
        cells.push_back(D(v));
    }
    const Cells got = cast_cells(DType::FLOAT64, cells, "int64");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double v = std::get<double>(cells[i]);
        EXPECT_TRUE(same_cells({got[i]}, {through_text(double_to_text(v), DType::INT64)}))
            << double_to_text(v) << " gave " << show(got[i]);
    }
}

// ---- cast_types: errors and the rest -------------------------------------------

TEST(CastTypes, UnknownTargetNamesTheFirstBadColumn) {
    const Frame f = frame_of({col("price", DType::FLOAT64, {D(1.0)}), col("qty", DType::INT64, {I(1)})});
    for (const char* target : {"Int64", "INT", "null", "", "double", " int64"}) {
        EXPECT_EQ(message_of([&] { cast_types(f, {{"price", target}}); }),
                  std::string("Unknown target dtype for column 'price': ") + target);
    }
    EXPECT_THROW(cast_types(f, {{"price", "double"}}), std::invalid_argument);
    EXPECT_EQ(message_of([&] { cast_types(f, {{"qty", "x"}, {"price", "y"}}); }),
              "Unknown target dtype for column 'price': y");
}

TEST(CastTypes, UnmappedColumnsAndUnknownKeys) {
    const Frame f = frame_of({col("a", DType::INT64, {I(1), N}), col("b", DType::STRING, {S("2"), N})});
    EXPECT_EQ(dump(cast_types(f, {})), dump(f));
    EXPECT_EQ(dump(cast_types(f, {{"zzz", "bool"}})), dump(f));
    const Frame out = cast_types(f, {{"b", "int64"}});
    EXPECT_EQ(dump(out.column("a")), dump(f.column("a")));
    EXPECT_TRUE(same_cells(cells_of(out, "b"), {I(2), N}));
    EXPECT_EQ(out.column_names(), Names({"a", "b"}));
}

TEST(CastTypes, NullRowsGetThePlaceholder) {
    const Frame f = frame_of({Column("d", DType::FLOAT64, std::vector<double>{2.5, 9.0}, {false, true})});
    const Frame out = cast_types(f, {{"d", "string"}});
    EXPECT_EQ(std::get<std::vector<std::string>>(out.column("d").data()), (std::vector<std::string>{"2.500000", ""}));
    const Frame same = cast_types(f, {{"d", "float64"}});
    EXPECT_EQ(std::get<std::vector<double>>(same.column("d").data()), (std::vector<double>{2.5, 0.0}));
}

TEST(CastTypes, InconsistentColumnFails) {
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
    EXPECT_THROW(cast_types(f, {{"a", "bool"}, {"b", "Bool"}}), std::invalid_argument);
    EXPECT_EQ(dump(f), before);
}
