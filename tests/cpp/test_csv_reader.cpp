/*
 * Tests for CsvReader's CSV parsing. They cover how one logical record splits into fields, how
 * records, line endings and quotes in a file become rows, and the header rules. They also cover
 * type inference, conversion and promotion, number edge cases checked against the C library,
 * whole-file reads with nrows and usecols, and the schema scan. Each helper writes its bytes to a
 * TempCsv, reads the file back through a CsvReader, and turns the result into comparable text.
 * Cells become row vectors, with nulls shown as "<null>"; types become a comma-joined list of
 * names; a std::runtime_error becomes its message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/value_to_text.hpp"

using namespace tolvi;
using test_support::TempCsv;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;


// Returns a default config with has_header turned off, so the first record is data and columns get
// generated names such as col_0 and col_1.
CsvConfig headerless() {
    CsvConfig c;
    c.has_header = false;
    return c;
}

// The TempCsv holds the bytes only for this call. The whole read finishes before the file goes
// away, and only the Frame is returned.
Frame read_text(const std::string& bytes, const CsvConfig& config = CsvConfig{}) {
    TempCsv file(bytes);
    return CsvReader(config).read(file.path());
}

// The cells of a frame row by row; a null cell reads "<null>".
Rows cells(const Frame& f) {
    // Makes one row per frame row, then walks the frame column by column, so each row's cells end
    // up in column order. Every column must have at most num_rows entries, or the indexing runs
    // past the rows.
    Rows rows(f.num_rows());
    for (const auto& col : f.columns())
        for (std::size_t r = 0; r < col.size(); ++r)
            rows[r].push_back(col.is_null(r) ? "<null>" : cell_to_text(col.at(r)));
    return rows;
}

// Names are joined with a comma only after the first one, because the separator depends on out
// still being empty. For example, three columns give "int64,string,bool".
std::string types(const Frame& f) {
    std::string out;
    for (const auto& col : f.columns()) out += (out.empty() ? "" : ",") + dtype_to_string(col.dtype());
    return out;
}

// The message of the std::runtime_error that reading raises, or "" when it succeeds.
std::string read_error(const std::string& bytes, const CsvConfig& config = CsvConfig{}) {
    try {
        read_text(bytes, config);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The same as read_error, but for scan_schema. The Header cases use both to check that read and
// scan reject a bad header with the same message.
std::string scan_error(const std::string& bytes, const CsvConfig& config = CsvConfig{}) {
    TempCsv file(bytes);
    try {
        CsvReader(config).scan_schema(file.path());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// ---- one logical record split into fields -----------------------------------------

struct LineCase {
    // One physical line passed to parse_line, without a trailing newline.
    std::string line;
    // The fields parse_line must return, in order.
    Names fields;
};

class ParseLine : public ::testing::TestWithParam<LineCase> {};

// The cases pin down quote handling. A quote opens a quoted field only as the first character of a
// field. After a closing quote, characters up to the next delimiter are appended literally,
// including more quotes. A quote that is never closed runs to the end of the line. A trailing \r
// is dropped outside quotes but kept inside them. A leading space makes the whole field literal
// text.
TEST_P(ParseLine, SplitsFields) {
    EXPECT_EQ(CsvReader(CsvConfig{}).parse_line(GetParam().line), GetParam().fields);
}

// Worked case: in "ab"c"d,e the quoted part gives ab, then c and the second quote are taken
// literally, so the first comma ends the field as abc"d.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseLine,
    ::testing::Values(LineCase{"p,\"x,y\",q", {"p", "x,y", "q"}},
                      LineCase{"\"a\"\"b\",c", {"a\"b", "c"}},
                      LineCase{"a,,b", {"a", "", "b"}},
                      LineCase{"a,", {"a", ""}},
                      LineCase{"", {""}},
                      LineCase{"\"\",x", {"", "x"}},
                      LineCase{"a,b\r", {"a", "b"}},
                      LineCase{"\"a\rb\",c", {"a\rb", "c"}},
                      LineCase{"\"ab\"cd", {"abcd"}},
                      LineCase{"\"ab\"c\"d,e", {"abc\"d", "e"}},
                      LineCase{"1,12\" pipe", {"1", "12\" pipe"}},
                      LineCase{"a\"b\"c", {"a\"b\"c"}},
                      LineCase{"\"open,end", {"open,end"}},
                      LineCase{" \"x\"", {" \"x\""}}));

// With a tab delimiter, commas are ordinary characters and stay inside the first field.
TEST(ParseLineDelimiter, TabSplitsOnTabsOnly) {
    CsvConfig c;
    c.delimiter = '\t';
    EXPECT_EQ(CsvReader(c).parse_line("a,b\tc"), (Names{"a,b", "c"}));
}

// Even when the delimiter is set to the quote character, the text is not split, so the quote keeps
// its quoting role.
TEST(ParseLineDelimiter, QuoteIsNeverTheDelimiter) {
    CsvConfig c;
    c.delimiter = '"';
    EXPECT_EQ(CsvReader(c).parse_line("a\"b"), (Names{"a\"b"}));
}

// ---- records of a file (headerless, so every record is a row) ---------------------

struct FileCase {
    // Used as the test name suffix by the naming lambda, so it must be a valid identifier.
    std::string name;
    // Raw file contents, line endings included.
    std::string bytes;
    // Expected cells per row, with "<null>" for null cells.
    Rows rows;
};

class FileRecords : public ::testing::TestWithParam<FileCase> {};

// Read without a header so that the first record is compared as data too.
TEST_P(FileRecords, GivesRows) { EXPECT_EQ(cells(read_text(GetParam().bytes, headerless())), GetParam().rows); }

// The file cases add rules that parse_line alone does not show. Blank lines are skipped with any
// line ending, but a line of spaces is a record whose second cell is padded with null. An empty
// quoted field becomes null, though parse_line returns "". The first record fixes the width, so
// longer rows are cut and shorter ones padded with null. The BOM bytes stay in the first cell when
// there is no header.
INSTANTIATE_TEST_SUITE_P(
    Grammar, FileRecords,
    ::testing::Values(
        FileCase{"lf", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        FileCase{"no_final_lf", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        FileCase{"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        FileCase{"lone_cr", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        FileCase{"blank_lines_lf", "\na,b\n\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
        FileCase{"blank_lines_crlf", "a,b\r\n\r\n\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        FileCase{"blank_lines_cr", "a,b\r\r\rc,d", {{"a", "b"}, {"c", "d"}}},
        FileCase{"spaces_not_blank", "a,b\n  \nc,d\n", {{"a", "b"}, {"  ", "<null>"}, {"c", "d"}}},
        FileCase{"quoted_lf_in_lf_file", "\"x\ny\",b\nc,d\n", {{"x\ny", "b"}, {"c", "d"}}},
        FileCase{"quoted_crlf_in_crlf_file", "\"x\r\ny\",b\r\nc,d\r\n", {{"x\r\ny", "b"}, {"c", "d"}}},
        FileCase{"quoted_blank_line", "\"x\n\ny\",b\n", {{"x\n\ny", "b"}}},
        FileCase{"inch_mark", "1,12\" pipe\n2,x\n", {{"1", "12\" pipe"}, {"2", "x"}}},
        FileCase{"after_closing_quote", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        FileCase{"quote_after_closing_quote", "\"ab\"c\"d,e\nf,g\n", {{"abc\"d", "e"}, {"f", "g"}}},
        FileCase{"doubled_quotes", "\"a\"\"b\"\"\",x\n", {{"a\"b\"", "x"}}},
        FileCase{"empty_quoted_is_null", "\"\",x\n", {{"<null>", "x"}}},
        FileCase{"quoted_delimiter", "p,\"x,y\",q\n", {{"p", "x,y", "q"}}},
        FileCase{"trailing_delimiter", "a,\nb,c\n", {{"a", "<null>"}, {"b", "c"}}},
        FileCase{"bom_kept_without_header", "\xEF\xBB\xBF" "a,b\n", {{"\xEF\xBB\xBF" "a", "b"}}},
        FileCase{"longer_rows_cut", "a,b\nc,d,e\n", {{"a", "b"}, {"c", "d"}}},
        FileCase{"shorter_rows_padded", "a,b,c\nd\n", {{"a", "b", "c"}, {"d", "<null>", "<null>"}}},
        FileCase{"long_fields", std::string(100, 'x') + ",\"" + std::string(100, 'y') + "\"\n",
                 {{std::string(100, 'x'), std::string(100, 'y')}}}),
    [](const auto& info) { return info.param.name; });

// Commas stay inside the cell when the file is read with a tab delimiter, not just in parse_line.
TEST(FileRecords, TabDelimiterLeavesCommas) {
    CsvConfig c = headerless();
    c.delimiter = '\t';
    EXPECT_EQ(cells(read_text("a,b\tc\n", c)), (Rows{{"a,b", "c"}}));
}

// The reported line is the physical line where the quote opened, counted from 1 and including the
// header. In the third case the doubled quote is an escaped quote, so the field is still open at
// the end of the file.
TEST(FileRecords, UnterminatedQuoteFails) {
    EXPECT_EQ(read_error("a,b\n1,\"open\n2,3\n"), "Unterminated quoted CSV record: the quote opened on line 2 is never closed");
    EXPECT_EQ(read_error("\"a,b\n"), "Unterminated quoted CSV record: the quote opened on line 1 is never closed");
    EXPECT_EQ(read_error("a\n\"x\"\"\n"), "Unterminated quoted CSV record: the quote opened on line 2 is never closed");
}

// ---- header ------------------------------------------------------------------------

struct HeaderCase {
    // Also the test name suffix.
    std::string name;
    std::string bytes;
    // Copied into trim_headers for this case.
    bool trim;
    Names names;        // when reading succeeds
    std::string error;  // else the message
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, NamesOrError) {
    const auto& c = GetParam();
    CsvConfig config;
    config.trim_headers = c.trim;
    EXPECT_EQ(read_error(c.bytes, config), c.error);
    EXPECT_EQ(scan_error(c.bytes, config), c.error);
    // Names are checked only when no error is expected; an error case has nothing to compare.
    if (c.error.empty()) EXPECT_EQ(read_text(c.bytes, config).column_names(), c.names);
}

// The BOM is removed only from a header, as the headerless file case shows. Names are trimmed
// before the duplicate check, so " a " clashes with "a". A blank first line becomes a header with
// one empty name instead of being skipped. Names are checked left to right, so in "a,,a" the empty
// name is reported before the duplicate. An empty file succeeds with no columns.
INSTANTIATE_TEST_SUITE_P(
    Rules, Header,
    ::testing::Values(
        HeaderCase{"plain", "a,b\n1,2\n", true, {"a", "b"}, ""},
        HeaderCase{"bom_removed", "\xEF\xBB\xBF" "id,x\n1,2\n", true, {"id", "x"}, ""},
        HeaderCase{"bom_then_quoted", "\xEF\xBB\xBF\"a\nb\",c\n1,2\n", true, {"a\nb", "c"}, ""},
        HeaderCase{"trimmed", " a ,\tb\n", true, {"a", "b"}, ""},
        HeaderCase{"untrimmed_keeps_spaces", " a ,a\n", false, {" a ", "a"}, ""},
        HeaderCase{"trimmed_duplicate", " a ,a\n", true, {}, "Duplicate column name: a"},
        HeaderCase{"duplicate", "a,b,a\n", true, {}, "Duplicate column name: a"},
        HeaderCase{"case_matters", "a,A\n", true, {"a", "A"}, ""},
        HeaderCase{"spaces_only", "a,   \n", true, {}, "CSV header contains an empty column name"},
        HeaderCase{"trailing_delimiter", "a,b,\n", true, {}, "CSV header contains an empty column name"},
        HeaderCase{"blank_first_line", "\na,b\n", true, {}, "CSV header contains an empty column name"},
        HeaderCase{"blank_first_line_crlf", "\r\na,b\r\n", true, {}, "CSV header contains an empty column name"},
        HeaderCase{"bom_alone", "\xEF\xBB\xBF", true, {}, "CSV header contains an empty column name"},
        HeaderCase{"first_bad_name_decides", "a,,a\n", true, {}, "CSV header contains an empty column name"},
        HeaderCase{"unterminated_header", "\"a,b\n", true, {}, "Unterminated quoted CSV record: the quote opened on line 1 is never closed"},
        HeaderCase{"empty_file", "", true, {}, ""}),
    [](const auto& info) { return info.param.name; });

// A duplicate name is reported before the later unterminated quote. A usecols name that does not
// exist is different: it is checked after the data, so the data error is reported first.
TEST(Header, ErrorsComeBeforeDataErrors) {
    EXPECT_EQ(read_error("a,a\n\"open\n"), "Duplicate column name: a");
    CsvConfig c;
    c.usecols = Names{"zz"};
    EXPECT_EQ(read_error("a,b\n\"open\n", c), "Unterminated quoted CSV record: the quote opened on line 2 is never closed");
}

// ---- inference and conversion ------------------------------------------------------

struct TextCase {
    // The cell text given to infer_type.
    std::string text;
    // The type infer_type must return, which is also the type passed to parse_value.
    DType type;
    CellValue value;  // parse_value with that type
};

class InferParse : public ::testing::TestWithParam<TextCase> {};

// NaN never compares equal to itself, so a NaN expectation is checked with isnan instead of
// EXPECT_EQ.
TEST_P(InferParse, TypeAndValue) {
    const auto& c = GetParam();
    EXPECT_EQ(CsvReader::infer_type(c.text), c.type) << c.text;
    const CellValue got = CsvReader::parse_value(c.text, c.type);
    if (std::holds_alternative<double>(c.value) && std::isnan(std::get<double>(c.value))) {
        ASSERT_TRUE(std::holds_alternative<double>(got)) << c.text;
        EXPECT_TRUE(std::isnan(std::get<double>(got))) << c.text;
    } else {
        EXPECT_EQ(got, c.value) << c.text;
    }
}

// Expected value for texts such as "inf".
const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();
using I = std::int64_t;
// A default-constructed CellValue, compared against the value parse_value gives when no number can
// be produced.
const CellValue null{};

// Inference accepts leading whitespace but not trailing, so " 42" is INT64 and "42 " is STRING.
// Hex, nan and inf forms are FLOAT64. "1e999" is inferred FLOAT64 but parses to null. Booleans are
// only "true" or "false" in any letter case, with no spaces, and "1" stays INT64. Integers outside
// the 64-bit range become FLOAT64, not a null integer.
INSTANTIATE_TEST_SUITE_P(
    Table, InferParse,
    ::testing::Values(TextCase{"", DType::NULL_TYPE, null},
                      TextCase{"42", DType::INT64, I{42}},
                      TextCase{"-7", DType::INT64, I{-7}},
                      TextCase{"+7", DType::INT64, I{7}},
                      TextCase{"007", DType::INT64, I{7}},
                      TextCase{" 42", DType::INT64, I{42}},
                      TextCase{"\t\n42", DType::INT64, I{42}},
                      TextCase{"42 ", DType::STRING, std::string("42 ")},
                      TextCase{"3.14", DType::FLOAT64, 3.14},
                      TextCase{".5", DType::FLOAT64, 0.5},
                      TextCase{"5.", DType::FLOAT64, 5.0},
                      TextCase{"1e3", DType::FLOAT64, 1000.0},
                      TextCase{"-2.5E-3", DType::FLOAT64, -0.0025},
                      TextCase{"0x1A", DType::FLOAT64, 26.0},
                      TextCase{"-0x1A", DType::FLOAT64, -26.0},
                      TextCase{"nan", DType::FLOAT64, nan_value},
                      TextCase{"NaN", DType::FLOAT64, nan_value},
                      TextCase{"inf", DType::FLOAT64, inf},
                      TextCase{"-Infinity", DType::FLOAT64, -inf},
                      TextCase{" 1.5", DType::FLOAT64, 1.5},
                      TextCase{"+1.5", DType::FLOAT64, 1.5},
                      TextCase{"1e999", DType::FLOAT64, null},
                      TextCase{"-1e999", DType::FLOAT64, null},
                      TextCase{"true", DType::BOOL, true},
                      TextCase{"TRUE", DType::BOOL, true},
                      TextCase{"tRuE", DType::BOOL, true},
                      TextCase{"False", DType::BOOL, false},
                      TextCase{" true", DType::STRING, std::string(" true")},
                      TextCase{"yes", DType::STRING, std::string("yes")},
                      TextCase{"1", DType::INT64, I{1}},
                      TextCase{"NA", DType::STRING, std::string("NA")},
                      TextCase{"null", DType::STRING, std::string("null")},
                      TextCase{"None", DType::STRING, std::string("None")},
                      TextCase{"   ", DType::STRING, std::string("   ")},
                      TextCase{"1,5", DType::STRING, std::string("1,5")},
                      TextCase{"1_000", DType::STRING, std::string("1_000")},
                      TextCase{"1e", DType::STRING, std::string("1e")},
                      TextCase{"1e+", DType::STRING, std::string("1e+")},
                      TextCase{".", DType::STRING, std::string(".")},
                      TextCase{"-", DType::STRING, std::string("-")},
                      TextCase{"- 5", DType::STRING, std::string("- 5")},
                      TextCase{"--5", DType::STRING, std::string("--5")},
                      TextCase{"nancy", DType::STRING, std::string("nancy")},
                      TextCase{"2024-01-05", DType::STRING, std::string("2024-01-05")},
                      // Out of the 64-bit range: a float, not a null integer.
                      TextCase{"99999999999999999999", DType::FLOAT64, 1e20},
                      TextCase{"-9223372036854775809", DType::FLOAT64, -9223372036854775808.0},
                      TextCase{"9223372036854775807", DType::INT64, I{9223372036854775807}},
                      TextCase{"-9223372036854775808", DType::INT64, std::numeric_limits<I>::min()}));

TEST(InferParse, ParseValueOfOtherTypes) {
    // parse_value does not check the text against the type. BOOL gives true only for "true" in any
    // letter case, and every other text gives false.
    EXPECT_EQ(CsvReader::parse_value("yes", DType::BOOL), CellValue(false));
    // Four letters that are not "true" in any letter case are false too.
    EXPECT_EQ(CsvReader::parse_value("abcd", DType::BOOL), CellValue(false));
    EXPECT_EQ(CsvReader::parse_value("TrUe", DType::BOOL), CellValue(true));
    EXPECT_EQ(CsvReader::parse_value("false", DType::BOOL), CellValue(false));
    // INT64 and FLOAT64 take the leading number and ignore the rest, so "12abc" gives 12 and "3.9"
    // gives 3. Text with no leading number gives null.
    EXPECT_EQ(CsvReader::parse_value("12abc", DType::INT64), CellValue(I{12}));
    EXPECT_EQ(CsvReader::parse_value("1.5abc", DType::FLOAT64), CellValue(1.5));
    EXPECT_EQ(CsvReader::parse_value("abc", DType::FLOAT64), null);
    EXPECT_EQ(CsvReader::parse_value("abc", DType::INT64), null);
    EXPECT_EQ(CsvReader::parse_value("x", DType::NULL_TYPE), null);
    // NULL_TYPE and an enum value outside the named ones both give null.
    EXPECT_EQ(CsvReader::parse_value("x", static_cast<DType>(9)), null);
    // An integer too large for int64 is null under INT64, whereas inference would make it FLOAT64.
    EXPECT_EQ(CsvReader::parse_value("99999999999999999999", DType::INT64), null);
    EXPECT_EQ(CsvReader::parse_value("3.9", DType::INT64), CellValue(I{3}));
    EXPECT_EQ(CsvReader::parse_value(" x ", DType::STRING), CellValue(std::string(" x ")));
}

// The table is symmetric. STRING absorbs every type, NULL_TYPE leaves the other type unchanged,
// INT64 with FLOAT64 gives FLOAT64, and BOOL with either number type gives STRING. For example,
// promote_type(INT64, NULL_TYPE) is INT64.
TEST(InferParse, PromoteTable) {
    using D = DType;
    const D all[] = {D::STRING, D::INT64, D::FLOAT64, D::BOOL, D::NULL_TYPE};
    // Row a, column b, in the order of `all`.
    const D expected[5][5] = {
        {D::STRING, D::STRING, D::STRING, D::STRING, D::STRING},
        {D::STRING, D::INT64, D::FLOAT64, D::STRING, D::INT64},
        {D::STRING, D::FLOAT64, D::FLOAT64, D::STRING, D::FLOAT64},
        {D::STRING, D::STRING, D::STRING, D::BOOL, D::BOOL},
        {D::STRING, D::INT64, D::FLOAT64, D::BOOL, D::NULL_TYPE},
    };
    // Checks all 25 ordered pairs, so both argument orders are covered.
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) EXPECT_EQ(CsvReader::promote_type(all[a], all[b]), expected[a][b]);
}

// ---- fast number paths against the C library ---------------------------------------

const std::vector<std::string> number_edges = {
    "0", "-0", "00", "-000", "0.0", "-0.0", "000000000000000000000000001", "-0000000000000000000042",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "999999999999999999", "1000000000000000000", "18446744073709551616", "123456789012345678901234567890",
    "1e0", "1E+2", "1e-2", "2.5e+10", "1e22", "1e23", "1e-22", "1e-23", "1e308", "1.7976931348623157e308",
    "1.7976931348623159e308", "1e309", "2.2250738585072014e-308", "2.2250738585072011e-308",
    "4.9406564584124654e-324", "5e-324", "2e-324", "1e-400", "0e-400", "0.000e999", "1e00000000000000000001",
    "0.1", "0.30000000000000004", "1.0000000000000002", "9007199254740993", "9007199254740992.5",
    "123456789012345.6", "1234567890123456.7", "3.141592653589793", "2.718281828459045235360287471352662497757",
    "0.000000000000000000000000000001", "123456789.123456789e-5", "-.5", "5.", "-5.e-1", ".5e1",
    "100000000000000000000000000000000000000000000000000000000000000000001",
    "1.00000000000000011102230246251565404236316680908203125",
    "1.00000000000000011102230246251565404236316680908203124", "7.2057594037927933e16"};

// The expected type comes from the C library. It is INT64 if strtoll uses the whole text without
// ERANGE, otherwise FLOAT64 if strtod uses the whole text, otherwise STRING. strtod's ERANGE is
// ignored, so "1e309" is expected as FLOAT64. "9223372036854775808" overflows strtoll and so is
// expected as FLOAT64.
TEST(NumberEdges, InferMatchesTheCLibrary) {
    for (const auto& t : number_edges) {
        char* end = nullptr;
        // strtoll sets errno only on failure, so a stale ERANGE from earlier code would wrongly
        // turn an in-range integer into FLOAT64.
        errno = 0;
        std::strtoll(t.c_str(), &end, 10);
        const bool as_int = end == t.c_str() + t.size() && errno != ERANGE;
        std::strtod(t.c_str(), &end);
        const bool as_float = end == t.c_str() + t.size();
        const DType expected = as_int ? DType::INT64 : as_float ? DType::FLOAT64 : DType::STRING;
        EXPECT_EQ(CsvReader::infer_type(t), expected) << t;
    }
}

// std::stod's value, except that a subnormal result (a range error to the
// C library) is kept as the value it is; a true underflow or overflow is null.
CellValue stod_cell(const std::string& t) {
    // The expected FLOAT64 value for an edge text.
    try {
        return std::stod(t);
    } catch (const std::out_of_range&) {
        // stod threw out_of_range, so strtod is called again for the value. A nonzero finite
        // result is a subnormal and is kept, as with "5e-324". A zero (underflow, such as
        // "1e-400") or an infinity (overflow, such as "1e309") becomes null.
        const double v = std::strtod(t.c_str(), nullptr);
        if (v != 0.0 && std::isfinite(v)) return v;
        return std::monostate{};
    } catch (const std::exception&) {
        // Any other exception, such as invalid_argument for text without digits, also gives null.
        return std::monostate{};
    }
}

// The expected INT64 value: stoll's result, or null when stoll throws for overflow or for text
// with no leading number.
CellValue stoll_cell(const std::string& t) {
    try {
        return static_cast<std::int64_t>(std::stoll(t));
    } catch (const std::exception&) {
        return std::monostate{};
    }
}

// Bit-for-bit, so the sign of a zero counts.
bool same_cell(const CellValue& a, const CellValue& b) {
    // memcmp makes -0.0 differ from 0.0 and makes two NaNs with the same bits compare equal, which
    // == gets wrong in both cases.
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b))
        return std::memcmp(&std::get<double>(a), &std::get<double>(b), sizeof(double)) == 0;
    return a == b;
}

// For every edge text, parse_value must equal stod_cell under FLOAT64 and stoll_cell under INT64,
// bit for bit.
TEST(NumberEdges, ParseMatchesStodAndStoll) {
    for (const auto& t : number_edges) {
        EXPECT_TRUE(same_cell(CsvReader::parse_value(t, DType::FLOAT64), stod_cell(t))) << t;
        EXPECT_TRUE(same_cell(CsvReader::parse_value(t, DType::INT64), stoll_cell(t))) << t;
    }
}

// First each text is read alone and must give its inferred type and parse_value's result. Then all
// texts go in one column, where the float texts promote it to FLOAT64. Every cell, integer texts
// included, must then equal stod_cell of its own text, so "9223372036854775807" is compared as a
// double.
TEST(NumberEdges, ReadMatchesParseValue) {
    // Each text alone in a column, and all of them together, read as the inferred type.
    std::string all = "x\n";
    for (const auto& t : number_edges) {
        all += t + "\n";
        const Frame f = read_text("x\n" + t + "\n");
        const DType type = CsvReader::infer_type(t);
        ASSERT_EQ(f.column(0).dtype(), type) << t;
        EXPECT_TRUE(same_cell(f.column(0).at(0), CsvReader::parse_value(t, type))) << t;
    }
    const Frame f = read_text(all);
    ASSERT_EQ(f.column(0).dtype(), DType::FLOAT64);
    for (std::size_t i = 0; i < number_edges.size(); ++i)
        EXPECT_TRUE(same_cell(f.column(0).at(i), stod_cell(number_edges[i]))) << number_edges[i];
}

// ---- reading a file ----------------------------------------------------------------

TEST(Read, TypesPerColumn) {
    // The unquoted empty name cell reads as null, and "FALSE" prints back as "false" because it is
    // stored as a bool.
    const Frame f = read_text("id,name,flag\n1,x,true\n2,,FALSE\n3,z,true\n");
    EXPECT_EQ(types(f), "int64,string,bool");
    EXPECT_EQ(cells(f), (Rows{{"1", "x", "true"}, {"2", "<null>", "false"}, {"3", "z", "true"}}));
}

struct ColumnCase {
    std::string name;
    std::vector<std::string> texts;  // one column, one row each
    std::string type;
    std::vector<std::string> cells;
};

class ColumnTyping : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnTyping, TypeAndCells) {
    // Builds a one-column file with header c and one row per text.
    std::string bytes = "c\n";
    for (const auto& t : GetParam().texts) bytes += t + "\n";
    const Frame f = read_text(bytes);
    EXPECT_EQ(types(f), GetParam().type);
    Rows expected;
    for (const auto& c : GetParam().cells) expected.push_back({c});
    EXPECT_EQ(cells(f), expected);
}

// Float cells print with six decimals through cell_to_text. Nulls before an int keep the column
// INT64, but an all-null column ends as STRING. "1e999" is null in a float column but kept as text
// in a string column. Once a column becomes string, every cell keeps its original text, so "007"
// stays "007" and not 7. Bool with int gives string.
INSTANTIATE_TEST_SUITE_P(
    Widening, ColumnTyping,
    ::testing::Values(
        ColumnCase{"int_then_float", {"1", "2.5"}, "float64", {"1.000000", "2.500000"}},
        ColumnCase{"int_then_string", {"1", "x"}, "string", {"1", "x"}},
        ColumnCase{"bool_then_int", {"true", "1"}, "string", {"true", "1"}},
        ColumnCase{"nulls_then_int", {"\"\"", "\"\"", "7"}, "int64", {"<null>", "<null>", "7"}},
        ColumnCase{"all_null", {"\"\"", "\"\""}, "string", {"<null>", "<null>"}},
        ColumnCase{"float_out_of_range_stays_null", {"1.5", "1e999"}, "float64", {"1.500000", "<null>"}},
        ColumnCase{"out_of_range_text_kept_as_string", {"1e999", "x"}, "string", {"1e999", "x"}},
        ColumnCase{"texts_kept_exactly", {"007", " 5", "+3", "x"}, "string", {"007", " 5", "+3", "x"}},
        ColumnCase{"big_int_makes_float", {"1", "99999999999999999999"}, "float64", {"1.000000", "100000000000000000000.000000"}},
        ColumnCase{"rare_forms_in_int_column", {" 4", "+5", "-6"}, "int64", {"4", "5", "-6"}},
        ColumnCase{"rare_forms_in_float_column", {"0x10", "inf", "1"}, "float64", {"16.000000", "inf", "1.000000"}}),
    [](const auto& info) { return info.param.name; });

// An int64 zero has no sign, yet the first and third cells must be negative zero after the column
// widens to float64. The float values therefore have to come from the cell texts, not from the
// integers first stored for them.
TEST(Read, NegativeZeroSurvivesWidening) {
    const Frame f = read_text("c\n-0\n0\n-000\n1.5\n");
    ASSERT_EQ(f.column(0).dtype(), DType::FLOAT64);
    const auto& v = std::get<std::vector<double>>(f.column(0).data());
    EXPECT_TRUE(std::signbit(v[0]));
    EXPECT_FALSE(std::signbit(v[1]));
    EXPECT_TRUE(std::signbit(v[2]));
}

TEST(Read, LateStringKeepsEveryEarlierText) {
    // The column changes type after thousands of rows; every earlier text must still be there.
    std::string bytes = "a,b,c\n";
    // Rows where i is a multiple of 7, row 0 included, leave b empty, so b starts as float64 with
    // nulls before the last row turns every column into string.
    for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + "," + (i % 7 ? "1.5" : "") + ",true\n";
    bytes += "x,y,z\n";
    const Frame f = read_text(bytes);
    EXPECT_EQ(types(f), "string,string,string");
    const Rows rows = cells(f);
    // Row 0's empty b must still be null after the column becomes string, while the earlier floats
    // and bools keep their original text.
    EXPECT_EQ(rows[0], (Names{"0", "<null>", "true"}));
    EXPECT_EQ(rows[4999], (Names{"4999", "1.5", "true"}));
    EXPECT_EQ(rows[5000], (Names{"x", "y", "z"}));
}

// Each cell holds r * cols + c, so its expected value can be computed. For example, row 86, column
// 2999 must hold 260999.
TEST(Read, WideFileKeepsEveryCell) {
    // Thousands of columns: few rows are gathered at a time.
    const int cols = 3000, rows = 200;
    std::string bytes;
    for (int c = 0; c < cols; ++c) bytes += (c ? ",c" : "c") + std::to_string(c);
    bytes += "\n";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) bytes += (c ? "," : "") + std::to_string(r * cols + c);
        bytes += "\n";
    }
    const Frame f = read_text(bytes);
    ASSERT_EQ(f.num_cols(), static_cast<std::uint64_t>(cols));
    ASSERT_EQ(f.num_rows(), static_cast<std::uint64_t>(rows));
    // Checks the first and last rows and two adjacent middle rows against the first two columns
    // and the last one.
    for (const int r : {0, 86, 87, 199})
        for (const int c : {0, 1, 2999}) EXPECT_EQ(f.column(c).at(r), CellValue(I{r * cols + c}));
}

// Generated names are col_ followed by an unpadded index, as the eleven-column case shows up to
// col_10. The first record fixes the width; the blank line is skipped and "f" is padded with null.
TEST(Read, Headerless) {
    EXPECT_EQ(read_text("1,2\n3,4\n", headerless()).column_names(), (Names{"col_0", "col_1"}));
    EXPECT_EQ(types(read_text("1,2\n3,4\n", headerless())), "int64,int64");
    const Frame f = read_text("a,b\nc,d,e\n\nf\n", headerless());
    EXPECT_EQ(f.column_names(), (Names{"col_0", "col_1"}));
    EXPECT_EQ(cells(f), (Rows{{"a", "b"}, {"c", "d"}, {"f", "<null>"}}));
    Names eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("col_" + std::to_string(i));
    EXPECT_EQ(read_text("0,1,2,3,4,5,6,7,8,9,10\n", headerless()).column_names(), eleven);
}

// With a header, the header sets the width: a short row is padded with null, a long row is cut,
// and the padding does not change the int64 type.
TEST(Read, RaggedRowsAgainstHeader) {
    const Frame f = read_text("a,b,c\n1,2\n1,2,3,4\n");
    EXPECT_EQ(cells(f), (Rows{{"1", "2", "<null>"}, {"1", "2", "3"}}));
    EXPECT_EQ(types(f), "int64,int64,int64");
}

TEST(Read, CrlfLineWithOnlyCrIsBlank) {
    // The bare \r\n line is blank and skipped, leaving two data rows.
    EXPECT_EQ(read_text("a\r\n1\r\n\r\n2\r\n").num_rows(), 2u);
}

struct NrowsCase {
    std::string name;
    std::string bytes;
    bool header;
    // Limit passed to config.nrows.
    std::size_t nrows;
    // Expected row count when no error is expected.
    std::size_t rows;
    // Expected column count; without a header and with no records read, this is 0.
    std::size_t cols;
    // Expected read message, or "" when the read succeeds.
    std::string error;
};

class Nrows : public ::testing::TestWithParam<NrowsCase> {};

TEST_P(Nrows, RowsOrError) {
    const auto& c = GetParam();
    CsvConfig config;
    config.has_header = c.header;
    config.nrows = c.nrows;
    EXPECT_EQ(read_error(c.bytes, config), c.error);
    if (c.error.empty()) {
        const Frame f = read_text(c.bytes, config);
        EXPECT_EQ(f.num_rows(), c.rows);
        EXPECT_EQ(f.num_cols(), c.cols);
    }
}

// nrows counts data records, not blank lines. With zero rows and no header, no record fixes the
// width, so there are no columns. After the limit is reached, one more record is still parsed, so
// an unterminated quote right after the limit raises an error. A record after that one is never
// parsed, and with nrows 0 the first data record is still parsed.
INSTANTIATE_TEST_SUITE_P(
    Limits, Nrows,
    ::testing::Values(NrowsCase{"two_of_five", "a\n1\n2\n3\n4\n5\n", true, 2, 2, 1, ""},
                      NrowsCase{"blank_lines_not_counted", "a\n\n1\n\n\n2\n3\n", true, 2, 2, 1, ""},
                      NrowsCase{"more_than_there_are", "a\n1\n2\n", true, 10, 2, 1, ""},
                      NrowsCase{"zero_with_header", "a,b\n1,2\n", true, 0, 0, 2, ""},
                      NrowsCase{"zero_without_header", "1,2\n3,4\n", false, 0, 0, 0, ""},
                      NrowsCase{"next_record_still_read", "a\n1\n2\n\"open\n", true, 2, 0, 0,
                                "Unterminated quoted CSV record: the quote opened on line 4 is never closed"},
                      NrowsCase{"record_after_that_not_read", "a\n1\n2\n3\n\"open\n", true, 2, 2, 1, ""},
                      NrowsCase{"zero_reads_one_record", "a\n\"open\n", true, 0, 0, 0,
                                "Unterminated quoted CSV record: the quote opened on line 2 is never closed"}),
    [](const auto& info) { return info.param.name; });

// With no rows read, the header columns are typed string, the same as for a header-only file.
TEST(Read, NrowsZeroWithHeaderTypesString) {
    CsvConfig c;
    c.nrows = 0;
    EXPECT_EQ(types(read_text("a,b\n1,2\n", c)), "string,string");
}

TEST(Read, NrowsOnALargeFileReadsOnlyItsStart) {
    // Enough rows to need several loads of the input; the limit must give the same rows.
    std::string bytes = "a,b\n";
    // Each row has a doubled quote inside a quoted field and ends in CRLF, so the limit must hold
    // across quoted records that span loads of the input.
    for (int i = 0; i < 200000; ++i) bytes += std::to_string(i) + ",\"t\"\"" + std::to_string(i) + "\"\r\n";
    CsvConfig c;
    c.nrows = 150000;
    const Frame f = read_text(bytes, c);
    ASSERT_EQ(f.num_rows(), 150000u);
    EXPECT_EQ(f.column(0).at(149999), CellValue(I{149999}));
    // The last kept row still has its doubled quote turned into one quote.
    EXPECT_EQ(f.column(1).at(149999), CellValue(std::string("t\"149999")));
}

TEST(Read, NrowsStopsNearTheEndOfALoadedPart) {
    // Records of 8 bytes: the one after the limit crosses the first 64 KiB for some of these limits.
    std::string bytes = "a\n";
    for (int i = 0; i < 20000; ++i) bytes += "x" + std::to_string(1000000 + i) + "\n";
    // Each limit gets a fresh config and a fresh read. The row count, the first cell and the last
    // kept cell, "x" followed by 1000000 + limit - 1, must all be right.
    for (std::size_t limit = 8185; limit < 8200; ++limit) {
        CsvConfig c;
        c.nrows = limit;
        const Frame f = read_text(bytes, c);
        ASSERT_EQ(f.num_rows(), limit);
        EXPECT_EQ(f.column(0).at(limit - 1), CellValue("x" + std::to_string(1000000 + limit - 1)));
        EXPECT_EQ(f.column(0).at(0), CellValue(std::string("x1000000")));
    }
}

// Output columns follow the usecols order, not the file order. A repeated name gives the column
// twice, and an empty list gives no columns.
TEST(Read, Usecols) {
    const std::string bytes = "id,name,flag\n1,x,true\n";
    CsvConfig c;
    c.usecols = Names{"flag", "id"};
    EXPECT_EQ(read_text(bytes, c).column_names(), (Names{"flag", "id"}));
    c.usecols = Names{"id", "id"};
    const Frame twice = read_text(bytes, c);
    EXPECT_EQ(twice.column_names(), (Names{"id", "id"}));
    EXPECT_EQ(cells(twice), (Rows{{"1", "1"}}));
    c.usecols = Names{};
    EXPECT_EQ(read_text(bytes, c).num_cols(), 0u);
    // The first missing name in list order is reported, so "x" is named before "y". On an empty
    // file, even "id" is missing.
    c.usecols = Names{"id", "x", "y"};
    EXPECT_EQ(read_error(bytes, c), "Column not found: x");
    EXPECT_EQ(read_error("", c), "Column not found: id");
    // The missing column is reported only after the whole file was read.
    EXPECT_EQ(read_error(bytes + "\"open\n", c), "Unterminated quoted CSV record: the quote opened on line 3 is never closed");
}

TEST(Read, UsecolsWithoutHeader) {
    CsvConfig c = headerless();
    // Without a header, usecols matches the generated col_N names.
    c.usecols = Names{"col_1"};
    const Frame f = read_text("a,b\nc,d\n", c);
    EXPECT_EQ(cells(f), (Rows{{"b"}, {"d"}}));
}

TEST(Read, UsecolsLeavesOtherColumnsUntyped) {
    CsvConfig c;
    c.usecols = Names{"b"};
    // Only column b is returned, typed string because of "y".
    const Frame f = read_text("a,b\n1,x\n2.5,y\n", c);
    EXPECT_EQ(f.column_names(), (Names{"b"}));
    EXPECT_EQ(types(f), "string");
}

TEST(Read, EmptyAndHeaderOnly) {
    // An empty file gives a frame with no columns, with or without a header.
    EXPECT_EQ(read_text("").num_cols(), 0u);
    EXPECT_EQ(read_text("", headerless()).num_cols(), 0u);
    const Frame f = read_text("a,b\n");
    EXPECT_EQ(f.column_names(), (Names{"a", "b"}));
    // A header with no data gives string columns and zero rows.
    EXPECT_EQ(types(f), "string,string");
    EXPECT_EQ(f.num_rows(), 0u);
}

// A missing path and a directory both raise std::runtime_error with "Cannot open file: " followed
// by the path. FAIL catches a directory read that returns without throwing.
TEST(Read, OpenFailures) {
    const std::string missing = "/nonexistent/dir/file.csv";
    EXPECT_THROW(CsvReader(CsvConfig{}).read(missing), std::runtime_error);
    try {
        CsvReader(CsvConfig{}).read(missing);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open file: /nonexistent/dir/file.csv");
    }
    // A directory opens as a stream but cannot be read: no empty frame for it.
    const std::string dir = std::filesystem::temp_directory_path().string();
    try {
        CsvReader(CsvConfig{}).read(dir);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + dir);
    }
}

// The reader keeps the config it was built with, so changing c afterwards has no effect and the
// limit stays 1.
TEST(Read, ReaderKeepsItsOwnConfig) {
    CsvConfig c;
    c.nrows = 1;
    const CsvReader reader(c);
    c.nrows = 5;
    TempCsv file("a\n1\n2\n3\n");
    EXPECT_EQ(reader.read(file.path()).num_rows(), 1u);
}

// ---- schema scan -------------------------------------------------------------------

using Schema = std::vector<std::pair<std::string, std::string>>;

// Returns the scan as (name, type name) pairs in column order.
Schema scan_text(const std::string& bytes, const CsvConfig& config = CsvConfig{}) {
    TempCsv file(bytes);
    return CsvReader(config).scan_schema(file.path());
}

TEST(ScanSchema, NamesAndTypesInOrder) {
    EXPECT_EQ(scan_text("id,price,flag\n1,9.5,true\n2,10,false\n"),
              (Schema{{"id", "int64"}, {"price", "float64"}, {"flag", "bool"}}));
}

// There are 149 data records, and odd i adds a blank line that does not count toward the hundred.
// The "x" row and the unterminated quote lie beyond the records the scan reads, so n looks int64
// and the all-empty e is string. The full read reaches "x", so both columns are string.
TEST(ScanSchema, OnlyTheFirstHundredRecords) {
    std::string bytes = "n,e\n";
    for (int i = 0; i < 149; ++i) bytes += std::to_string(i) + (i % 2 ? ",\n\n" : ",\n");
    bytes += "x,\n";
    EXPECT_EQ(scan_text(bytes + "\"never read\n"), (Schema{{"n", "int64"}, {"e", "string"}}));
    EXPECT_EQ(types(read_text(bytes)), "string,string");
}

// scan_schema takes the first record as the header even with has_header off, ignores usecols and
// nrows, and still rejects duplicate names.
TEST(ScanSchema, HeaderAlwaysFirstRecord) {
    CsvConfig c = headerless();
    c.usecols = Names{"zz"};
    c.nrows = 0;
    EXPECT_EQ(scan_text("1,2\n3,x\n", c), (Schema{{"1", "int64"}, {"2", "string"}}));
    EXPECT_EQ(scan_error("1,1\n", c), "Duplicate column name: 1");
}

TEST(ScanSchema, ShortAndLongRecords) {
    // The short record leaves b null and the long record's extra field is dropped, so b is typed
    // only by "x".
    EXPECT_EQ(scan_text("a,b\n1\n2,x,3.5\n"), (Schema{{"a", "int64"}, {"b", "string"}}));
}

TEST(ScanSchema, EmptyHeaderOnlyBomAndErrors) {
    // An empty file gives an empty schema, a header-only file gives string columns, and the BOM is
    // removed from the first name.
    EXPECT_EQ(scan_text(""), Schema{});
    EXPECT_EQ(scan_text("a,b\n"), (Schema{{"a", "string"}, {"b", "string"}}));
    EXPECT_EQ(scan_text("\xEF\xBB\xBF" "a\n1\n"), (Schema{{"a", "int64"}}));
    EXPECT_EQ(scan_text("a\n99999999999999999999\n"), (Schema{{"a", "float64"}}));
    // An unterminated quote within the scanned records is still an error, and a blank first line
    // is still an empty header name.
    EXPECT_EQ(scan_error("a\n1\n\"open\n"), "Unterminated quoted CSV record: the quote opened on line 3 is never closed");
    EXPECT_EQ(scan_error("\na\n"), "CSV header contains an empty column name");
}

// The scan stops long before the unterminated quote after 300000 records, so no error is raised.
TEST(ScanSchema, ReadsOnlyTheStartOfALargeFile) {
    // A malformed record far past the first hundred goes unnoticed.
    std::string bytes = "a\n";
    for (int i = 0; i < 300000; ++i) bytes += "1\n";
    bytes += "\"open\n";
    EXPECT_EQ(scan_text(bytes), (Schema{{"a", "int64"}}));
}

}  // namespace
