// The reader's options that concern values and names: given column types,
// null texts, the decimal comma, rows with extra fields, empty header names,
// and the line numbers their errors give.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text_to_value.hpp"
#include "read_hooks.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/value_to_text.hpp"

using namespace tolvi;
using test_support::TempCsv;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// What a read gives: its column types and cells, or the kind and message of its error.
struct Outcome {
    // Column types joined with commas in column order, such as "string,int64", so a whole frame's
    // types compare as one string.
    std::string types;
    // Cells by row, each as text. A null cell is stored as "<null>" so that it differs from an
    // empty text.
    Rows rows;
    // Column names in column order. Only the EmptyHeaderNames test compares these.
    Names names;
    std::string error;  // "invalid_argument: ..." or "runtime_error: ..."
};

// Reads the bytes through a temporary file and turns the frame into rows of text. It catches
// invalid_argument and runtime_error separately so the error carries its kind as a prefix. Any
// other exception leaves this function and fails the test. When notes is null, the read fills a
// local ReadNotes, so the read always gets a notes object.
Outcome outcome_of(const std::string& bytes, const CsvConfig& config, ReadNotes* notes = nullptr) {
    TempCsv file(bytes);
    Outcome out;
    try {
        ReadNotes unused;
        const Frame f = CsvReader(config).read(file.path(), notes != nullptr ? *notes : unused);
        // Rows are sized first because cells are added column by column: each row gets one cell
        // from every column, in column order. This assumes every column holds num_rows cells.
        out.rows.resize(f.num_rows());
        for (const auto& col : f.columns()) {
            // A comma goes before every name except the first, so "a,b" has no leading or trailing
            // comma.
            out.types += (out.types.empty() ? "" : ",") + dtype_to_string(col.dtype());
            out.names.push_back(col.name());
            for (std::size_t r = 0; r < col.size(); ++r)
                out.rows[r].push_back(col.is_null(r) ? "<null>" : cell_to_text(col.at(r)));
        }
    } catch (const std::invalid_argument& e) {
        out.error = std::string("invalid_argument: ") + e.what();
    } catch (const std::runtime_error& e) {
        out.error = std::string("runtime_error: ") + e.what();
    }
    return out;
}

// Each case runs with both scanners: the block scanner (the usual read) and
// the exact scanner alone, which must agree to the byte.
Outcome outcome_both(const std::string& bytes, const CsvConfig& config) {
    // The usual read must run before the ExactScanOnly guard exists. The guard lives until return,
    // so only the second read is limited to the exact scanner.
    const Outcome usual = outcome_of(bytes, config);
    test_support::ExactScanOnly only;
    const Outcome exact = outcome_of(bytes, config);
    // Error, rows and types must match between the two scanners. Names are not compared here; the
    // caller checks them on the usual outcome.
    EXPECT_EQ(usual.error, exact.error);
    EXPECT_EQ(usual.rows, exact.rows);
    EXPECT_EQ(usual.types, exact.types);
    return usual;
}

// The map is keyed by ColumnKey, which the cases build from a header name, a generated name or a
// std::size_t position. Every other option keeps its default.
CsvConfig with_types(std::map<ColumnKey, DType> dtypes) {
    CsvConfig c;
    c.dtypes = std::move(dtypes);
    return c;
}

struct OptionCase {
    std::string name;
    std::string bytes;
    CsvConfig config;
    std::string types;  // when the read succeeds
    Rows rows;
    std::string error;  // when it fails
};

// Failures name the case, not its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// One fixture, instantiated four times below: GivenTypes, NullTexts, DecimalComma and
// ExtraFieldRows.
class ReadOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ReadOptions, TypesAndCellsOrError) {
    const OptionCase& c = GetParam();
    // Going through outcome_both makes every case also prove that both scanners agree.
    const Outcome got = outcome_both(c.bytes, c.config);
    EXPECT_EQ(got.error, c.error);
    // Types and rows are only compared when no error is expected; for a failing case the message
    // is all that is checked.
    if (c.error.empty()) {
        EXPECT_EQ(got.types, c.types);
        EXPECT_EQ(got.rows, c.rows);
    }
}

// Built on with_types so that a headerless config can still give types, by position or by a
// generated name such as col_0.
CsvConfig headerless(std::map<ColumnKey, DType> dtypes = {}) {
    CsvConfig c = with_types(std::move(dtypes));
    c.has_header = false;
    return c;
}

// Sets only the default type. An entry in dtypes still wins over it, as the case
// a_named_type_beats_the_default checks.
CsvConfig all_string() {
    CsvConfig c;
    c.default_dtype = DType::STRING;
    return c;
}

// Takes the config by value and returns the changed copy, so helpers nest, as in
// limited(comma(used({}, {"p"})), 1).
CsvConfig used(CsvConfig c, Names columns) {
    c.usecols = std::move(columns);
    return c;
}

CsvConfig limited(CsvConfig c, std::size_t rows) {
    c.nrows = rows;
    return c;
}

const std::string kBadZip = "invalid_argument: Column 'zip' line 4: cannot read \"12-34\" as int64";

INSTANTIATE_TEST_SUITE_P(
    GivenTypes, ReadOptions,
    ::testing::Values(
        OptionCase{"zip_codes_stay_texts", "zip,n\n02134,1\n00501,2\n", with_types({{"zip", DType::STRING}}),
                   "string,int64", {{"02134", "1"}, {"00501", "2"}}, ""},
        OptionCase{"every_column_a_text", "h,p,z\n0x1A,+4912345,007\n1e3, 2,\n", all_string(), "string,string,string",
                   {{"0x1A", "+4912345", "007"}, {"1e3", " 2", "<null>"}}, ""},
        OptionCase{"a_named_type_beats_the_default",
                   "a,b\n1,2\n",
                   [] {
                       // An immediately called lambda, since these two settings have no single
                       // helper.
                       CsvConfig c = all_string();
                       c.dtypes = {{"b", DType::INT64}};
                       return c;
                   }(),
                   "string,int64", {{"1", "2"}}, ""},
        OptionCase{"int64_takes_signs", "a\n+7\n-3\n9223372036854775807\n", with_types({{"a", DType::INT64}}), "int64",
                   {{"7"}, {"-3"}, {"9223372036854775807"}}, ""},
        OptionCase{"int64_whole_text_only", "zip\n1\n2\n12-34\nx\n", with_types({{"zip", DType::INT64}}), "", {}, kBadZip},
        OptionCase{"int64_no_blanks", "a\n1\n 2\n", with_types({{"a", DType::INT64}}), "", {},
                   "invalid_argument: Column 'a' line 3: cannot read \" 2\" as int64"},
        OptionCase{"int64_in_range", "a\n9223372036854775808\n", with_types({{"a", DType::INT64}}), "", {},
                   "invalid_argument: Column 'a' line 2: cannot read \"9223372036854775808\" as int64"},
        OptionCase{"int64_no_fraction", "a\n1.0\n", with_types({{"a", DType::INT64}}), "", {},
                   "invalid_argument: Column 'a' line 2: cannot read \"1.0\" as int64"},
        OptionCase{"float64_forms", "f\n1\n2.5\n-1e3\n+.5\ninf\n-Infinity\nNaN\n", with_types({{"f", DType::FLOAT64}}),
                   "float64",
                   {{"1.000000"}, {"2.500000"}, {"-1000.000000"}, {"0.500000"}, {"inf"}, {"-inf"}, {"nan"}}, ""},
        OptionCase{"float64_no_hex", "f\n1\n0x1A\n", with_types({{"f", DType::FLOAT64}}), "", {},
                   "invalid_argument: Column 'f' line 3: cannot read \"0x1A\" as float64"},
        OptionCase{"float64_out_of_range", "f\n1e999\n", with_types({{"f", DType::FLOAT64}}), "", {},
                   "invalid_argument: Column 'f' line 2: cannot read \"1e999\" as float64"},
        OptionCase{"bool_any_case", "b\nTrue\nfalse\nTRUE\n", with_types({{"b", DType::BOOL}}), "bool",
                   {{"true"}, {"false"}, {"true"}}, ""},
        OptionCase{"bool_no_digits", "b\ntrue\n1\n", with_types({{"b", DType::BOOL}}), "", {},
                   "invalid_argument: Column 'b' line 3: cannot read \"1\" as bool"},
        OptionCase{"empty_is_null", "a,b\n,true\n2,\n", with_types({{"a", DType::INT64}, {"b", DType::BOOL}}),
                   "int64,bool", {{"<null>", "true"}, {"2", "<null>"}}, ""},
        OptionCase{"quoted_texts_unquoted_first", "a\n\"12\"\n\"1\"\"2\"\n", with_types({{"a", DType::INT64}}), "", {},
                   "invalid_argument: Column 'a' line 3: cannot read \"1\"2\" as int64"},
        // Line numbers count physical lines: a quoted line break, CR LF and a lone CR each end one.
        OptionCase{"lines_inside_quotes_count", "a,b\n\"x\ny\",1\n\n2,oops\n", with_types({{"b", DType::INT64}}), "", {},
                   "invalid_argument: Column 'b' line 5: cannot read \"oops\" as int64"},
        OptionCase{"cr_lf_and_lone_cr_lines", "a\r\n1\r\n\r2x\n", with_types({{"a", DType::INT64}}), "", {},
                   "invalid_argument: Column 'a' line 4: cannot read \"2x\" as int64"},
        OptionCase{"by_position_without_header", "007,1\n010,2\n", headerless({{std::size_t{0}, DType::STRING}}),
                   "string,int64", {{"007", "1"}, {"010", "2"}}, ""},
        OptionCase{"first_row_checked_without_header", "x,1\n", headerless({{std::size_t{0}, DType::INT64}}), "", {},
                   "invalid_argument: Column 'col_0' line 1: cannot read \"x\" as int64"},
        OptionCase{"by_generated_name", "007,1\n", headerless({{std::string("col_0"), DType::STRING}}), "string,int64",
                   {{"007", "1"}}, ""},
        OptionCase{"missing_name", "a\n1\n", with_types({{"x", DType::INT64}}), "", {}, "runtime_error: Column not found: x"},
        OptionCase{"missing_position", "a,b\n1,2\n", with_types({{std::size_t{5}, DType::INT64}}), "", {},
                   "runtime_error: Column not found: position 5 (the file has 2 columns)"},
        OptionCase{"null_type_refused", "a\n1\n", with_types({{"a", DType::NULL_TYPE}}), "", {},
                   "invalid_argument: dtypes: the column 'a' must be read as string, int64, float64 or bool, not null"},
        OptionCase{"columns_left_out_unchecked", "a,b\nx,1\n", used(with_types({{"a", DType::INT64}}), {"b"}), "int64",
                   {{"1"}}, ""},
        OptionCase{"rows_after_nrows_unchecked", "a\n1\nx\n", limited(with_types({{"a", DType::INT64}}), 1), "int64",
                   {{"1"}}, ""},
        OptionCase{"no_rows_keep_the_type", "a,b\n", with_types({{"a", DType::INT64}}), "int64,string", {}, ""}),
    [](const auto& info) { return info.param.name; });

// Null texts match whole cells after unquoting and with case kept, and they are tested before type
// inference, as the NullTexts cases show.
CsvConfig nulls(std::vector<std::string> texts, CsvConfig c = {}) {
    c.null_values = std::move(texts);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    NullTexts, ReadOptions,
    ::testing::Values(
        OptionCase{"na_is_null", "a,b\nNA,1\nx,NA\n", nulls({"NA"}), "string,int64", {{"<null>", "1"}, {"x", "<null>"}}, ""},
        OptionCase{"default_none", "a\nNA\n", CsvConfig{}, "string", {{"NA"}}, ""},
        OptionCase{"case_matters", "a\nna\n1\n", nulls({"NA"}), "string", {{"na"}, {"1"}}, ""},
        OptionCase{"compared_after_unquoting", "a\n\"NA\"\n1\n", nulls({"NA"}), "int64", {{"<null>"}, {"1"}}, ""},
        OptionCase{"before_inference", "a\n1\nN/A\n-\n2\n", nulls({"NA", "N/A", "-"}), "int64",
                   {{"1"}, {"<null>"}, {"<null>"}, {"2"}}, ""},
        OptionCase{"a_number_as_null", "a\n1\n-999\n", nulls({"-999"}), "int64", {{"1"}, {"<null>"}}, ""},
        // The texts of a column that turned to string are fetched again; a null text stays null.
        OptionCase{"refetched_texts", "a\nNA\n1\nx\n", nulls({"NA"}), "string", {{"<null>"}, {"1"}, {"x"}}, ""},
        OptionCase{"with_given_types", "a,b\nnull,null\n7,ok\n", nulls({"null"}, with_types({{"a", DType::INT64}, {"b", DType::STRING}})),
                   "int64,string", {{"<null>", "<null>"}, {"7", "ok"}}, ""},
        OptionCase{"long_null_text", "a\n" + std::string(70, 'n') + "\n1\n", nulls({std::string(70, 'n')}), "int64",
                   {{"<null>"}, {"1"}}, ""},
        OptionCase{"header_names_untouched", "NA\n1\n", nulls({"NA"}), "int64", {{"1"}}, ""},
        OptionCase{"first_row_without_header", "NA,1\n2,3\n", nulls({"NA"}, headerless()), "int64,int64",
                   {{"<null>", "1"}, {"2", "3"}}, ""},
        OptionCase{"with_usecols", "a,b\nNA,x\n1,NA\n", nulls({"NA"}, used({}, {"b", "a"})), "string,int64",
                   {{"x", "<null>"}, {"<null>", "1"}}, ""},
        OptionCase{"with_nrows", "a\nNA\n1\nx\n", nulls({"NA"}, limited({}, 2)), "int64", {{"<null>"}, {"1"}}, ""}),
    [](const auto& info) { return info.param.name; });

// Sets ';' as the delimiter as well, because a ',' decimal with the default delimiter is refused
// (the case comma_delimiter_refused).
CsvConfig comma(CsvConfig c = {}) {
    c.decimal = ',';
    c.delimiter = ';';
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    DecimalComma, ReadOptions,
    ::testing::Values(
        OptionCase{"comma_is_the_mark", "p;q\n3,50;1\n-0,25;2\n", comma(), "float64,int64",
                   {{"3.500000", "1"}, {"-0.250000", "2"}}, ""},
        OptionCase{"a_dot_is_no_mark", "p\n3,50\n3.50\n", comma(), "string", {{"3,50"}, {"3.50"}}, ""},
        OptionCase{"integers_widen", "p\n1\n2,5\n", comma(), "float64", {{"1.000000"}, {"2.500000"}}, ""},
        OptionCase{"comma_delimiter_refused", "p\n1\n", [] {
                       // Leaves the delimiter at its default, which gives the conflict the
                       // expected error names.
                       CsvConfig c;
                       c.decimal = ',';
                       return c;
                   }(),
                   "", {}, "invalid_argument: decimal ',' needs another delimiter, such as ';'"},
        OptionCase{"given_float64", "p;q\n1,5e3;x\n", comma(with_types({{"p", DType::FLOAT64}})), "float64,string",
                   {{"1500.000000", "x"}}, ""},
        OptionCase{"given_float64_refuses_a_dot", "p\n1.5\n", comma(with_types({{"p", DType::FLOAT64}})), "", {},
                   "invalid_argument: Column 'p' line 2: cannot read \"1.5\" as float64"},
        OptionCase{"other_marks_refused", "p\n1\n", [] {
                       // A mark that is neither '.' nor ',' is refused before any data is read.
                       CsvConfig c;
                       c.decimal = 'x';
                       return c;
                   }(),
                   "", {}, "invalid_argument: decimal must be '.' or ',', not 'x'"},
        OptionCase{"quoted_texts", "p;q\n\"3,5\";\"a;b\"\n", comma(), "float64,string", {{"3.500000", "a;b"}}, ""},
        OptionCase{"without_header", "1,5;x\n2;y\n", comma(headerless()), "float64,string",
                   {{"1.500000", "x"}, {"2.000000", "y"}}, ""},
        OptionCase{"with_usecols_and_nrows", "p;q\n1,5;x\n2.5;y\n", limited(comma(used({}, {"p"})), 1), "float64",
                   {{"1.500000"}}, ""},
        OptionCase{"dot_delimiter_still_allowed", "a.b\n1.2\n", [] {
                       // The decimal stays '.', which is also the delimiter here. The read is
                       // still accepted, and "1.2" splits into the two int64 fields 1 and 2.
                       CsvConfig c;
                       c.delimiter = '.';
                       return c;
                   }(),
                   "int64,int64", {{"1", "2"}}, ""}),
    [](const auto& info) { return info.param.name; });

// Chooses what a row with more fields than the header (or first row) does: dropped by default, an
// error, or a warning counted in ReadNotes.
CsvConfig extra(ExtraFields mode, CsvConfig c = {}) {
    c.extra_fields = mode;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    ExtraFieldRows, ReadOptions,
    ::testing::Values(
        OptionCase{"dropped_by_default", "a,b,c\n1,2,3\n4,5,6,7\n", CsvConfig{}, "int64,int64,int64",
                   {{"1", "2", "3"}, {"4", "5", "6"}}, ""},
        OptionCase{"error_names_the_line", "a,b,c\n1,2,3\n\n4,5,6,7\n", extra(ExtraFields::ERROR), "", {},
                   "invalid_argument: Line 4 has 4 fields, the header has 3"},
        OptionCase{"error_without_header", "1,2\n3,4,5\n", extra(ExtraFields::ERROR, headerless()), "", {},
                   "invalid_argument: Line 2 has 3 fields, the first row has 2"},
        OptionCase{"error_with_usecols", "a,b,c\n1,2,3\n4,5,6,,\n", extra(ExtraFields::ERROR, used({}, {"a"})), "", {},
                   "invalid_argument: Line 3 has 5 fields, the header has 3"},
        OptionCase{"error_after_quoted_lines", "a,b\n\"x\ny\",1\n1,2,3\n", extra(ExtraFields::ERROR), "", {},
                   "invalid_argument: Line 4 has 3 fields, the header has 2"},
        OptionCase{"a_quoted_delimiter_is_no_field", "a,b\n\"1,2\",3\n", extra(ExtraFields::ERROR), "string,int64",
                   {{"1,2", "3"}}, ""},
        OptionCase{"short_rows_padded", "a,b,c\n1\n2,3\n", extra(ExtraFields::ERROR), "int64,int64,string",
                   {{"1", "<null>", "<null>"}, {"2", "3", "<null>"}}, ""},
        OptionCase{"rows_after_nrows_unchecked", "a\n1\n2,3\n", limited(extra(ExtraFields::ERROR), 1), "int64", {{"1"}}, ""},
        OptionCase{"warn_drops", "a,b\n1,2\n3,4,5\n", extra(ExtraFields::WARN), "int64,int64", {{"1", "2"}, {"3", "4"}}, ""}),
    [](const auto& info) { return info.param.name; });

// Empty header names become "column_" plus their zero-based position instead of raising the
// default error.
CsvConfig numbered(CsvConfig c = {}) {
    c.empty_names = EmptyNames::NUMBER;
    return c;
}

// Like OptionCase, but it expects column names instead of types and cells; error holds "kind:
// message".
struct NameCase {
    std::string name;
    std::string bytes;
    CsvConfig config;
    Names names;
    std::string error;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class EmptyHeaderNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EmptyHeaderNames, NamesOrError) {
    const NameCase& c = GetParam();
    // The read runs under both scanners first. The schema preview is then checked against the same
    // names or the same error.
    const Outcome got = outcome_both(c.bytes, c.config);
    EXPECT_EQ(got.error, c.error);
    if (c.error.empty()) EXPECT_EQ(got.names, c.names);
    // A new temporary file, because the one made inside outcome_of is gone once it returns.
    TempCsv file(c.bytes);
    std::string scanned;
    try {
        // Names are joined as "name;". Any exception replaces the whole string with its message,
        // to compare against the expected error.
        for (const auto& [name, type] : CsvReader(c.config).scan_schema(file.path())) scanned += name + ";";
    } catch (const std::exception& e) {
        scanned = e.what();
    }
    std::string want;
    for (const auto& n : c.names) want += n + ";";
    // The preview names every column of the header, whatever usecols says.
    if (!c.config.usecols) EXPECT_EQ(scanned, c.error.empty() ? want : c.error.substr(c.error.find(": ") + 2));
}

// With trimming off, a name of spaces is not empty. The case blank_untrimmed_numbered still shows
// "  " numbered as column_1.
CsvConfig untrimmed(CsvConfig c) {
    c.trim_headers = false;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyHeaderNames,
    ::testing::Values(
        NameCase{"error_by_default", ",a\n1,2\n", CsvConfig{}, {}, "runtime_error: CSV header contains an empty column name"},
        NameCase{"index_column_numbered", ",a,b\n0,1,2\n", numbered(), {"column_0", "a", "b"}, ""},
        NameCase{"blank_numbered", "a,  ,b\n1,2,3\n", numbered(), {"a", "column_1", "b"}, ""},
        NameCase{"blank_untrimmed_numbered", "a,  \n1,2\n", numbered(untrimmed({})), {"a", "column_1"}, ""},
        NameCase{"made_unique", "column_1,,column_1_1\n1,2,3\n", numbered(), {"column_1", "column_1_2", "column_1_1"}, ""},
        NameCase{"trailing_delimiter", "a,\n1,2\n", numbered(), {"a", "column_1"}, ""},
        NameCase{"quoted_empty_name", "\"\",a\n1,2\n", numbered(), {"column_0", "a"}, ""},
        NameCase{"picked_by_usecols", ",a\n1,2\n", numbered(used({}, {"column_0"})), {"column_0"}, ""},
        NameCase{"with_nrows", ",a\n1,2\n3,4\n", numbered(limited({}, 1)), {"column_0", "a"}, ""},
        NameCase{"repeats_still_refused", "a,,a\n1,2,3\n", numbered(), {}, "runtime_error: Duplicate column name: a"}),
    [](const auto& info) { return info.param.name; });

// A long row deep in a file, where the block scanner reads, and its warning count.
TEST(ExtraFields, FoundAmongManyRows) {
    std::string bytes = "a,b\n";
    for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + "," + std::to_string(i) + "\n";
    bytes += "x,y,z\n";
    for (int i = 0; i < 100; ++i) bytes += "1,2\n";
    bytes += "p,q,r,s\n";
    EXPECT_EQ(outcome_both(bytes, extra(ExtraFields::ERROR)).error,
              "invalid_argument: Line 20002 has 3 fields, the header has 2");
    ReadNotes notes;
    const Outcome warned = outcome_of(bytes, extra(ExtraFields::WARN), &notes);
    EXPECT_EQ(warned.error, "");
    // With WARN, long rows are kept with their extra fields dropped: 20000 + 1 + 100 + 1 = 20102
    // rows. Both long rows are counted, and the first one's line is kept.
    EXPECT_EQ(warned.rows.size(), 20102u);
    EXPECT_EQ(notes.long_records, 2u);
    EXPECT_EQ(notes.first_long_line, 20002u);
    ReadNotes dropped;
    // In the default drop mode no long records are counted, even though the same two rows are cut.
    outcome_of(bytes, CsvConfig{}, &dropped);
    EXPECT_EQ(dropped.long_records, 0u);
}

// A bad text deep in a file, in a table of the block scanner.
TEST(GivenTypes, BadTextAmongManyRows) {
    std::string bytes = "id,zip\n";
    // i % 9000 + 1000 ranges over 1000 to 9999, so each zip is five digits with a leading zero.
    // Row 1 gets "0" + "1001" = "01001", which only a string column keeps.
    for (int i = 0; i < 30000; ++i) bytes += std::to_string(i) + ",0" + std::to_string(i % 9000 + 1000) + "\n";
    const Outcome ok = outcome_both(bytes, with_types({{"zip", DType::STRING}, {"id", DType::INT64}}));
    // Types follow the file's column order (id, zip), not the order of the map.
    EXPECT_EQ(ok.types, "int64,string");
    EXPECT_EQ(ok.rows[1][1], "01001");
    bytes += "30000,12-34\n";
    EXPECT_EQ(outcome_both(bytes, with_types({{"zip", DType::INT64}})).error,
              "invalid_argument: Column 'zip' line 30002: cannot read \"12-34\" as int64");
    // A null text is tested before the given type, so "12-34" becomes null instead of failing as
    // int64.
    CsvConfig null_texts = nulls({"12-34"}, with_types({{"zip", DType::INT64}}));
    EXPECT_EQ(outcome_both(bytes, null_texts).rows.back(), (std::vector<std::string>{"30000", "<null>"}));
}

TEST(UnterminatedQuote, NamesTheLineItOpened) {
    const std::string want = "runtime_error: Unterminated quoted CSV record: the quote opened on line 3 is never closed";
    EXPECT_EQ(outcome_both("a,b\n1,2\n3,\"x\ny\n", CsvConfig{}).error, want);
    EXPECT_EQ(outcome_both("a,b\r\n\"p\r\nq\",2\r\n3,\"x\n", CsvConfig{}).error,
              "runtime_error: Unterminated quoted CSV record: the quote opened on line 4 is never closed");
    std::string big = "a,b\n";
    for (int i = 0; i < 5000; ++i) big += "1,2\n";
    EXPECT_EQ(outcome_both(big + "3,\"open\n", CsvConfig{}).error,
              "runtime_error: Unterminated quoted CSV record: the quote opened on line 5002 is never closed");
}

// Each column becomes "name:type;". On error the message is returned without a kind prefix, unlike
// outcome_of.
std::string schema_of(const std::string& bytes, const CsvConfig& config) {
    TempCsv file(bytes);
    try {
        std::string out;
        for (const auto& [name, type] : CsvReader(config).scan_schema(file.path())) out += name + ":" + type + ";";
        return out;
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(SchemaScan, FollowsTheOptions) {
    // The schema preview applies the same options as a read: given types, default type, null
    // texts, decimal comma and extra-field handling.
    EXPECT_EQ(schema_of("zip,n\n02134,1\n", with_types({{"zip", DType::STRING}})), "zip:string;n:int64;");
    EXPECT_EQ(schema_of("zip,n\n02134,1\n", all_string()), "zip:string;n:string;");
    EXPECT_EQ(schema_of("zip\n1\nx\n", with_types({{"zip", DType::INT64}})),
              "Column 'zip' line 3: cannot read \"x\" as int64");
    EXPECT_EQ(schema_of("a\n1\nNA\n", nulls({"NA"})), "a:int64;");
    // "1,5" reads as float64 with the comma mark, while b's "2.5" stays string because a dot is no
    // mark here.
    EXPECT_EQ(schema_of("a;b\n1,5;2.5\n", comma()), "a:float64;b:string;");
    EXPECT_EQ(schema_of("a,b\n1,2\n1,2,3\n", extra(ExtraFields::ERROR)), "Line 3 has 3 fields, the header has 2");
    // In the default mode the long row is dropped, and both columns still infer int64.
    EXPECT_EQ(schema_of("a,b\n1,2\n1,2,3\n", CsvConfig{}), "a:int64;b:int64;");
    EXPECT_EQ(schema_of("a\n1\n", with_types({{"x", DType::INT64}})), "Column not found: x");
}

// The strict readers of whole texts, each against what it must take.
struct WholeCase {
    std::string text;
    std::optional<std::int64_t> int64;
    std::optional<double> float64;
    std::optional<bool> flag;
};

// Every text goes to all three readers. The value is compared only when acceptance is expected,
// and acceptance is judged from the return value.
TEST(WholeTexts, StrictReaders) {
    const double inf = INFINITY;
    const std::vector<WholeCase> cases = {
        {"0", 0, 0.0, {}},
        {"42", 42, 42.0, {}},
        {"+7", 7, 7.0, {}},
        {"-7", -7, -7.0, {}},
        {"007", 7, 7.0, {}},
        {"-9223372036854775808", INT64_MIN, -9223372036854775808.0, {}},
        {"9223372036854775808", {}, 9223372036854775808.0, {}},
        {"1.5", {}, 1.5, {}},
        {".5", {}, 0.5, {}},
        {"5.", {}, 5.0, {}},
        {"-2.5E-3", {}, -0.0025, {}},
        {"1e+2", {}, 100.0, {}},
        {"inf", {}, inf, {}},
        {"-Infinity", {}, -inf, {}},
        {"1e999", {}, {}, {}},
        {"0x1A", {}, {}, {}},
        {" 1", {}, {}, {}},
        {"1 ", {}, {}, {}},
        {"1,5", {}, {}, {}},
        {"1e", {}, {}, {}},
        {".", {}, {}, {}},
        {"+", {}, {}, {}},
        {"-", {}, {}, {}},
        {"", {}, {}, {}},
        {"nan(1)", {}, {}, {}},
        {"infinit", {}, {}, {}},
        {"True", {}, {}, true},
        {"fALSE", {}, {}, false},
        {"1", 1, 1.0, {}},
        {"yes", {}, {}, {}},
        {std::string("1\0", 2), {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::int64_t i = 0;
        EXPECT_EQ(detail::whole_int64(c.text, i), c.int64.has_value()) << c.text;
        if (c.int64) EXPECT_EQ(i, *c.int64) << c.text;
        double d = 0.0;
        EXPECT_EQ(detail::whole_double(c.text, d), c.float64.has_value()) << c.text;
        if (c.float64) EXPECT_EQ(d, *c.float64) << c.text;
        bool b = false;
        EXPECT_EQ(detail::whole_bool(c.text, b), c.flag.has_value()) << c.text;
        if (c.flag) EXPECT_EQ(b, *c.flag) << c.text;
    }
    // NaN is checked apart from the table because EXPECT_EQ never holds for NaN against NaN.
    double d = 0.0;
    EXPECT_TRUE(detail::whole_double("NaN", d) && std::isnan(d));
    // The third argument makes ',' the decimal mark; then a dot is refused, as the next lines
    // check.
    EXPECT_TRUE(detail::whole_double("1,5", d, true) && d == 1.5);
    EXPECT_TRUE(detail::whole_double("+,5e1", d, true) && d == 5.0);
    EXPECT_FALSE(detail::whole_double("1.5", d, true));
    EXPECT_TRUE(detail::whole_double("4.9e-324", d) && d > 0.0);  // subnormal
    // b starts true, so the later check shows that a refused "truex" leaves the output unchanged.
    bool b = true;
    EXPECT_FALSE(detail::whole_bool("truex", b));
    EXPECT_TRUE(b);  // untouched on failure
}

// Any decimal text the strict reader takes has the value strtod gives.
TEST(WholeTexts, DoublesAgreeWithTheCLibrary) {
    // A fixed seed makes the 20000 texts the same on every run, so a failure can be repeated.
    std::mt19937 rng(1212);
    // The alphabet has no letters besides 'e', so inf, nan and hex texts never arise; only decimal
    // forms are compared.
    const std::string alphabet = "0123456789.e-+";
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::size_t length = 1 + rng() % 24;
        for (std::size_t k = 0; k < length; ++k) text += alphabet[rng() % alphabet.size()];
        double d = 0.0;
        // Texts the strict reader refuses are skipped. Only what it accepts must match strtod.
        if (!detail::whole_double(text, d)) continue;
        char* end = nullptr;
        const double want = std::strtod(text.c_str(), &end);
        // strtod must also consume the whole text; otherwise the strict reader accepted more than
        // the C library would parse.
        EXPECT_EQ(end, text.c_str() + text.size()) << text;
        EXPECT_EQ(d, want) << text;
    }
}

}  // namespace
