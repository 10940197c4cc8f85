/*
 * Tests CsvWriter from single quoted fields up to whole frames. Frames are compared byte for byte
 * with expected text, and header and option errors are checked. Large frames of many blocks are
 * written on several thread counts, compressed, stopped mid-write and written to a file. Helpers
 * build columns from CellValue lists, where std::monostate marks a null, and collect a write's
 * output by appending each chunk the sink receives in order. A plain byte loop is the model that
 * the word-at-a-time quoting check must match on random input.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include "csv/write_fields.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/csv_writer.hpp"
#include "tolvi/run_control.hpp"

using namespace tolvi;
using test_support::message_of;

namespace {

// Builds a column of the given type: each std::monostate in cells becomes push_null and anything
// else goes through push_back, so {} in a case list stands for a missing value.
Column column_of(const std::string& name, DType type, const std::vector<CellValue>& cells) {
    Column c(name, type);
    for (const CellValue& v : cells) {
        if (std::holds_alternative<std::monostate>(v)) c.push_null();
        else c.push_back(v);
    }
    return c;
}

// Runs one write and joins every chunk handed to the sink in arrival order, so the result is the
// whole output, compressed or plain; options is moved into the writer.
std::string written(const Frame& frame, CsvWriteOptions options = {}) {
    std::string out;
    CsvWriter(std::move(options)).write(frame, [&out](std::string_view bytes) { out.append(bytes); });
    return out;
}

// Whether a field needs quotes, the plainest way.
bool model_needs_quotes(std::string_view text, char delimiter) {
    // A byte forces quotes when it is the delimiter, a double quote, CR or LF; tab, space, NUL and
    // high bytes alone do not.
    for (const char c : text)
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

}  // namespace

// ---- one field --------------------------------------------------------------

struct FieldCase {
    char delimiter;
    std::string text;
    std::string field;
};

class TextField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TextField, IsQuotedOnlyWhereNeeded) {
    const FieldCase& c = GetParam();
    const csv_detail::FieldQuoting quoting(c.delimiter);
    // Sizes the buffer for the worst case, where every byte is a doubled quote and two enclosing
    // quotes are added: a one-byte quote becomes four bytes. write_text_field returns the end of
    // what it wrote, and the string is cut to that length.
    std::string out(2 * c.text.size() + 2, '\0');
    out.resize(static_cast<std::size_t>(csv_detail::write_text_field(c.text, quoting, out.data()) - out.data()));
    EXPECT_EQ(out, c.field);
}

// Each case is delimiter, input text and expected field; the delimiter decides, so "a,b" is quoted
// under ',' but not under ';'. The last two cases put a special byte past the first eight bytes
// and in a trailing part shorter than a word.
INSTANTIATE_TEST_SUITE_P(
    Table, TextField,
    ::testing::Values(FieldCase{',', "plain", "plain"}, FieldCase{',', "", ""}, FieldCase{',', "a,b", "\"a,b\""},
                      FieldCase{';', "a,b", "a,b"}, FieldCase{';', "a;b", "\"a;b\""},
                      FieldCase{',', "say \"hi\"", "\"say \"\"hi\"\"\""}, FieldCase{',', "\"", "\"\"\"\""},
                      FieldCase{',', "a\nb", "\"a\nb\""}, FieldCase{',', "a\rb", "\"a\rb\""},
                      FieldCase{',', " pad\t", " pad\t"}, FieldCase{'\t', "a\tb", "\"a\tb\""},
                      FieldCase{',', std::string("nul\0here", 8), std::string("nul\0here", 8)},
                      FieldCase{',', "\xff\xfe,", "\"\xff\xfe,\""},
                      // Past the first eight bytes, and in the bytes after the last whole word.
                      FieldCase{',', "abcdefghij\"k", "\"abcdefghij\"\"k\""},
                      FieldCase{',', "abcdefgh,", "\"abcdefgh,\""}));

// Texts of 0 to 39 bytes, mostly 'x' with about one byte in 16 drawn from the alphabet, so special
// bytes land at any offset across word boundaries; 'a' and 0x7f as delimiters test unusual
// delimiter values.
TEST(FieldQuoting, WordAtATimeMatchesByteAtATime) {
    std::mt19937 rng(11);
    const std::string alphabet = std::string("ab,;\"\r\n\t \x80\xff") + '\0';
    for (const char delimiter : {',', ';', '\t', 'a', '\x7f'}) {
        const csv_detail::FieldQuoting quoting(delimiter);
        for (int i = 0; i < 5000; ++i) {
            std::string text(rng() % 40, 'x');
            // Mostly plain text with a special byte at a random place, or none.
            for (char& c : text)
                if (rng() % 16 == 0) c = alphabet[rng() % alphabet.size()];
            ASSERT_EQ(quoting.needs_quotes(text), model_needs_quotes(text, delimiter))
                << "delimiter " << int(delimiter) << " text '" << text << "'";
        }
    }
}

// The first list expects numbers to be checked for digits, the letters given, signs and the point;
// the second expects no check for separators and punctuation such as '_', '/' and ':'.
TEST(FieldQuoting, NumbersAreCheckedOnlyWhenTheDelimiterCanOccurInThem) {
    for (const char d : {'0', '9', 'a', 'e', 'n', 'Z', '+', '-', '.'})
        EXPECT_TRUE(csv_detail::FieldQuoting(d).numbers_need_check()) << d;
    for (const char d : {',', ';', '\t', ' ', '|', '_', '/', ':'})
        EXPECT_FALSE(csv_detail::FieldQuoting(d).numbers_need_check()) << d;
}

// ---- whole records --------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::vector<Column> columns;
    char delimiter;
    std::string text;
};

class WrittenFrame : public ::testing::TestWithParam<FrameCase> {};

// Only the delimiter differs from default options, and the whole output, header included, must
// match.
TEST_P(WrittenFrame, HasTheseBytes) {
    const FrameCase& c = GetParam();
    CsvWriteOptions options;
    options.delimiter = c.delimiter;
    EXPECT_EQ(written(Frame(c.columns), options), c.text);
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Nulls and empty strings write as empty fields, except in a one-column frame, where such a record
// is written as "" so the line is not empty. Integral floats keep ".0", and numbers or bools
// containing the delimiter are quoted, as -5 under '-' and true under 'e'. A frame with no columns
// writes nothing, not even a line end.
INSTANTIATE_TEST_SUITE_P(
    Table, WrittenFrame,
    ::testing::Values(
        FrameCase{"types_and_nulls",
                  {column_of("i", DType::INT64, {std::int64_t{1}, {}, std::numeric_limits<std::int64_t>::min()}),
                   column_of("f", DType::FLOAT64, {1.0, 0.1, {}}),
                   column_of("b", DType::BOOL, {true, false, {}}),
                   column_of("s", DType::STRING, {std::string("x,y"), {}, std::string("")})},
                  ',',
                  "i,f,b,s\n1,1.0,true,\"x,y\"\n,0.1,false,\n-9223372036854775808,,,\n"},
        FrameCase{"float_texts",
                  {column_of("f", DType::FLOAT64,
                             {kNan, -kNan, kInf, -kInf, -0.0, 1e16, 1e-5, 123456.789, 5e-324})},
                  ',',
                  "f\nnan\n-nan\ninf\n-inf\n-0.0\n1e+16\n1e-05\n123456.789\n5e-324\n"},
        FrameCase{"lone_column_empty_fields",
                  {column_of("s", DType::STRING, {std::string(""), {}, std::string("a")})},
                  ',',
                  "s\n\"\"\n\"\"\na\n"},
        FrameCase{"lone_number_column_null", {column_of("i", DType::INT64, {{}, std::int64_t{7}})}, ',', "i\n\"\"\n7\n"},
        FrameCase{"delimiter_in_numbers",
                  {column_of("i", DType::INT64, {std::int64_t{-5}, std::int64_t{5}}),
                   column_of("f", DType::FLOAT64, {-1.5, 2.0})},
                  '-',
                  "i-f\n\"-5\"-\"-1.5\"\n5-2.0\n"},
        FrameCase{"delimiter_in_bools", {column_of("b", DType::BOOL, {true, false}), column_of("c", DType::BOOL, {false, true})},
                  'e', "bec\n\"true\"e\"false\"\n\"false\"e\"true\"\n"},
        FrameCase{"a_null_type_column",
                  {Column("n", DType::NULL_TYPE), column_of("i", DType::INT64, {})},
                  ',',
                  "n,i\n"},
        FrameCase{"no_rows", {column_of("a", DType::INT64, {}), column_of("b", DType::STRING, {})}, ',', "a,b\n"},
        FrameCase{"no_columns", {}, ',', ""}),
    [](const auto& info) { return info.param.name; });

// A name starting with those three bytes is quoted in the first column only; in the second column
// it passes unquoted. Other names follow the field rules, with the quote in q" doubled.
TEST(CsvWriter, HeaderNamesTheReaderWouldChangeAreQuoted) {
    EXPECT_EQ(CsvWriter::header_record({"\xEF\xBB\xBFid", "b"}, ','), "\"\xEF\xBB\xBFid\",b\n");
    EXPECT_EQ(CsvWriter::header_record({"a", "\xEF\xBB\xBF" "b"}, ','), "a,\xEF\xBB\xBF" "b\n");
    EXPECT_EQ(CsvWriter::header_record({"a,b", "q\""}, ','), "\"a,b\",\"q\"\"\"\n");
}

TEST(CsvWriter, HeadersTheReaderRefusesAreNamedByKind) {
    // Returns the reason and message of the HeaderRefused thrown, or OTHER with a marker when
    // nothing is thrown, so a missing throw fails the comparison.
    const auto refusal = [](const std::vector<std::string>& names) {
        try {
            CsvWriter::header_record(names, ',');
        } catch (const HeaderRefused& e) {
            return std::make_pair(e.reason(), std::string(e.what()));
        }
        return std::make_pair(HeaderRefused::Reason::OTHER, std::string("<no exception>"));
    };
    EXPECT_EQ(refusal({"a", ""}), std::make_pair(HeaderRefused::Reason::EMPTY_NAME,
                                                 std::string("Cannot write an empty column name: the file could not be read back")));
    // With b and a each repeated, the message names 'b', the first name found repeated.
    EXPECT_EQ(refusal({"b", "a", "b", "a"}),
              std::make_pair(HeaderRefused::Reason::REPEATED_NAME,
                             std::string("Cannot write the repeated column name 'b': the file could not be read back")));
}

// The column lengths are checked before the sink is called, so out stays empty.
TEST(CsvWriter, RefusesBeforeWritingAnything) {
    Frame ragged({column_of("a", DType::INT64, {std::int64_t{1}, std::int64_t{2}})});
    ragged.add_column(column_of("b", DType::INT64, {}));
    std::string out;
    EXPECT_EQ(message_of([&] { CsvWriter({}).write(ragged, [&](std::string_view b) { out.append(b); }); }),
              "Column 'b' has 0 rows, but the frame has 2; all columns must have the same length");
    EXPECT_EQ(out, "");
    const auto options = [](char d, std::string compression, std::optional<int> level) {
        CsvWriteOptions o;
        o.delimiter = d;
        o.compression = std::move(compression);
        o.compression_level = level;
        return o;
    };
    // Bad options throw in the constructor, before any frame is seen.
    EXPECT_EQ(message_of([&] { CsvWriter(options('"', "", {})); }),
              "delimiter must be one ASCII character other than a double quote, CR or LF");
    EXPECT_EQ(message_of([&] { CsvWriter(options(',', "", 3)); }), "compression_level needs a compression");
    EXPECT_EQ(message_of([&] { CsvWriter(options(',', "zstd", 23)); }), "compression level out of range: 23");
    EXPECT_EQ(message_of([&] { CsvWriter(options(',', "bz2", {})); }), "compression must be 'gzip' or 'zstd': bz2");
}

// ---- blocks and threads ---------------------------------------------------------

// A frame of many blocks: long texts make blocks of few rows.
Frame many_blocks_frame() {
    std::mt19937 rng(5);
    Column s("s", DType::STRING);
    Column i("i", DType::INT64);
    Column f("f", DType::FLOAT64);
    // 20000 rows: every 7th text is null and the others repeat one byte of a, b, comma, quote or
    // LF up to 299 times, so many need quoting. Every third int is null, and ints are spread
    // around zero by subtracting 2^30.
    for (int r = 0; r < 20000; ++r) {
        if (r % 7 == 0) s.push_null();
        else s.push_back(std::string(rng() % 300, "ab,\"\n"[rng() % 5]));
        if (r % 3 == 0) i.push_null();
        else i.push_back(static_cast<std::int64_t>(rng()) - (1 << 30));
        f.push_back(static_cast<double>(rng()) / 7.0);
    }
    return Frame({s, i, f});
}

TEST(CsvWriter, ThreadsWriteTheBytesOfOneThread) {
    const Frame frame = many_blocks_frame();
    // Output under the default run options is the reference; each RunScope sets the thread count
    // for its loop pass only.
    const std::string one = written(frame);
    for (const unsigned threads : {2u, 3u, 8u}) {
        RunOptions run;
        run.threads = threads;
        const RunScope scope(std::move(run));
        EXPECT_EQ(written(frame), one) << threads;
    }
    // ... and the text reads back as the frame.
    CsvConfig config;
    const Frame back = CsvReader(config).read_bytes(one);
    ASSERT_EQ(back.num_rows(), frame.num_rows());
    for (std::size_t r = 0; r < frame.num_rows(); r += 997)
        for (std::size_t c = 0; c < 3; ++c) {
            const CellValue expected = frame.column(c).at(r);
            // A non-null empty text writes as an empty field in a three-field record and reads
            // back as null, so null is expected there.
            const bool empty = std::holds_alternative<std::string>(expected) && std::get<std::string>(expected).empty();
            EXPECT_EQ(back.column(c).at(r), empty ? CellValue{} : expected) << r << "," << c;
        }
}

TEST(CsvWriter, CompressedOutputReadsBackAsThePlainText) {
    const Frame frame = many_blocks_frame();
    const std::string plain = written(frame);
    for (const char* format : {"gzip", "zstd"}) {
        CsvWriteOptions options;
        options.compression = format;
        const std::string packed = written(frame, options);
        // The repetitive text must shrink under each format.
        EXPECT_LT(packed.size(), plain.size());
        CsvConfig config;
        config.decompress = true;
        const std::string again = written(CsvReader(config).read_bytes(packed));
        // Both sides are read and written again, so the compressed and plain outputs go through
        // the same read conversions before being compared.
        EXPECT_EQ(again, written(CsvReader(CsvConfig{}).read_bytes(plain))) << format;
    }
    // A frame without columns still makes a whole (empty) compressed stream.
    CsvWriteOptions options;
    options.compression = "gzip";
    // Even with no CSV bytes, a gzip stream has its header and trailer, so the output is not
    // empty.
    EXPECT_FALSE(written(Frame(), options).empty());
}

TEST(CsvWriter, AStopEndsTheWrite) {
    const Frame frame = many_blocks_frame();
    RunOptions run;
    run.threads = 2;
    // The check always answers true and is polled with no interval, so the write stops at once:
    // Interrupted is thrown and at most one block reaches the sink.
    run.check = [] { return true; };
    run.check_interval = std::chrono::milliseconds(0);
    const RunScope scope(std::move(run));
    std::size_t blocks = 0;
    EXPECT_THROW(CsvWriter({}).write(frame, [&](std::string_view) { ++blocks; }), Interrupted);
    EXPECT_LE(blocks, 1u);
}

TEST(CsvWriter, AFileGetsTheBytesOfTheSink) {
    const Frame frame = many_blocks_frame();
    // The file starts with other content, so a matching read-back shows that the write replaced it
    // entirely with no tail left.
    const test_support::TempCsv file("old content, longer than nothing");
    RunOptions run;
    run.threads = 2;
    const RunScope scope(std::move(run));
    CsvWriter({}).write_file(frame, file.path());
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, written(frame));
    try {
        // A path under a directory that does not exist must throw std::system_error carrying
        // ENOENT.
        CsvWriter({}).write_file(frame, file.path() + ".missing/out.csv");
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}
