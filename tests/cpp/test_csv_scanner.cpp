// The block scanner of the CSV reader against the exact record scanner: the
// same frame, or the same error, for random texts and for the edges where a
// 64-byte block or an indexed window ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <bit>
#include <utility>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "csv/block_scanner.hpp"
#include "csv/chunked_read.hpp"
#include "csv/input.hpp"
#include "read_hooks.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/run_control.hpp"
#include "tolvi/value_to_text.hpp"

using namespace tolvi;
using test_support::TempCsv;

namespace {


// Everything a caller can see of a frame, or the message of the error.
std::string outcome(const std::string& path, const CsvConfig& config) {
    std::string out;
    const std::string error = test_support::message_of([&] {
        const Frame f = CsvReader(config).read(path);
        for (const auto& col : f.columns()) {
            out += col.name() + ":" + dtype_to_string(col.dtype()) + "\n";
            for (std::size_t r = 0; r < col.size(); ++r) {
                if (col.is_null(r)) {
                    out += "<null>\n";
                    continue;
                }
                const CellValue v = col.at(r);
                // Doubles by their bits: the six decimals of their text could hide a difference.
                if (const double* d = std::get_if<double>(&v)) out += std::to_string(std::bit_cast<std::uint64_t>(*d));
                else out += "[" + cell_to_text(v) + "]";
                out += "\n";
            }
        }
    });
    return error == "<no exception>" ? out : "error: " + error;
}

// Reads the bytes through the block scanner and through the exact scanner alone.
void expect_same(const std::string& bytes, const CsvConfig& config) {
    TempCsv file(bytes);
    const std::string fast = outcome(file.path(), config);
    std::string exact;
    {
        test_support::ExactScanOnly only;
        exact = outcome(file.path(), config);
    }
    ASSERT_EQ(fast, exact) << "bytes: " << ::testing::PrintToString(bytes);
}

CsvConfig config_of(bool header, char delimiter, std::optional<std::vector<std::string>> usecols = std::nullopt) {
    CsvConfig c;
    c.has_header = header;
    c.delimiter = delimiter;
    c.usecols = std::move(usecols);
    return c;
}

// Any bytes of a small alphabet, mostly quotes the parity rule cannot place.
std::string random_bytes(std::mt19937& rng, char delimiter, std::size_t length) {
    const std::string alphabet = std::string("ab1,\"\n\r ") + delimiter;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
}

// Records of plain, empty and quoted fields (quoted ones holding delimiters,
// line ends and doubled quotes), with LF, CR LF or CR line ends and blank
// lines; with probability `odd` a field is one the parity rule cannot place.
std::string random_records(std::mt19937& rng, char delimiter, std::size_t length, double odd) {
    std::uniform_int_distribution<int> percent(0, 99);
    std::bernoulli_distribution irregular(odd);
    const std::vector<std::string> plain = {"a", "b1", "1", "ab a", " ", "2.5", "true", "-0", "11"};
    const std::vector<std::string> inside = {"a", "1", " ", "\"\"", "\n", "\r", "\r\n", std::string(1, delimiter), ","};
    const std::vector<std::string> odd_fields = {"12\" pipe", "\"ab\"cd", "x\"", "\"a\" ", "a\"\"", "\"\"x"};
    const std::vector<std::string> line_ends = {"\n", "\r\n", "\r"};
    std::string s;
    while (s.size() < length) {
        const int fields = percent(rng) < 10 ? 1 + percent(rng) / 4 : 1 + percent(rng) % 5;
        for (int f = 0; f < fields; ++f) {
            if (f != 0) s += delimiter;
            const int kind = percent(rng);
            if (irregular(rng)) {
                s += odd_fields[static_cast<std::size_t>(percent(rng)) % odd_fields.size()];
            } else if (kind < 15) {
                // empty
            } else if (kind < 60) {
                s += plain[static_cast<std::size_t>(percent(rng)) % plain.size()];
            } else {
                s += '"';
                for (int n = percent(rng) % 12; n > 0; --n) s += inside[static_cast<std::size_t>(percent(rng)) % inside.size()];
                s += '"';
            }
        }
        const std::string& end = line_ends[static_cast<std::size_t>(percent(rng) < 70 ? 0 : percent(rng) % 3)];
        s += end;
        if (percent(rng) < 5) s += end;  // a blank line
    }
    const int tail = percent(rng);
    if (tail < 20 && !s.empty()) s.pop_back();  // no final line end (or half of a CR LF)
    else if (tail < 25) s += "\"open";           // unterminated
    return s;
}

// Records of one width, as most files are, so that whole windows go to the
// columns as tables: each column mostly of one kind (integers, decimals,
// bools, texts, quoted texts with delimiters, line ends and doubled quotes),
// one line end per file or a mix. With probability `odd` a record is blank,
// one field short or long, holds a quote the parity rule cannot place, or
// holds a text of another kind.
std::string random_table(std::mt19937& rng, char delimiter, std::size_t width, std::size_t length, double odd) {
    std::uniform_int_distribution<int> percent(0, 99);
    std::bernoulli_distribution rare(odd);
    const std::vector<std::vector<std::string>> kinds = {
        {"0", "17", "-3", "123456789", "-0", "007", "9223372036854775807", ""},
        {"1.5", "-0.25", "3", "1e5", "2.", ".5", "1234567.891", "0.000001", ""},
        {"true", "False", "TRUE", "false", ""},
        {"a", "bb cc", " x ", "12\"", "long text here", ""},
        {"\"q\"", "\"a,b\"", "\"x\ny\"", "\"say \"\"hi\"\"\"", "\"\"", "\"1\"", "\"cr\r\nlf\""},
    };
    std::vector<std::size_t> kind_of(width);
    for (auto& k : kind_of) k = static_cast<std::size_t>(percent(rng)) % kinds.size();
    const std::vector<std::string> line_ends = {"\n", "\r\n", "\r"};
    const int style = percent(rng) % 4;  // 3: a mix
    std::string s;
    while (s.size() < length) {
        const std::string& end = line_ends[static_cast<std::size_t>(style < 3 ? style : percent(rng) % 3)];
        std::size_t fields = width;
        if (rare(rng)) {
            switch (percent(rng) % 5) {
                case 0: s += end; break;
                case 1: fields = width > 1 ? width - 1 : 2; break;
                case 2: fields = width + 1; break;
                case 3: s += "1\"x"; s += delimiter; break;
                default: s += kinds[static_cast<std::size_t>(percent(rng)) % kinds.size()][0]; s += delimiter; break;
            }
        }
        for (std::size_t f = 0; f < fields; ++f) {
            if (f != 0) s += delimiter;
            const auto& values = kinds[kind_of[f % width]];
            std::string v = values[static_cast<std::size_t>(percent(rng)) % values.size()];
            for (auto& c : v)
                if (c == ',') c = delimiter;
            s += v;
        }
        s += end;
    }
    const int tail = percent(rng);
    if (tail < 20 && !s.empty()) s.pop_back();  // no final line end (or half of a CR LF)
    return s;
}

std::optional<std::vector<std::string>> random_usecols(std::mt19937& rng) {
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0: return std::vector<std::string>{"col_0"};
        case 1: return std::vector<std::string>{"col_1"};
        case 2: return std::vector<std::string>{"col_2", "col_0"};
        case 3: return std::vector<std::string>{};
        case 4: return std::vector<std::string>{"col_3"};  // often missing
        default: return std::nullopt;
    }
}

TEST(BlockScanner, RandomBytesMatchTheExactScanner) {
    std::mt19937 rng(1234);
    for (int i = 0; i < 1500; ++i) {
        const char delimiter = ",;\t\n\r"[i % 5];  // a line-end byte as delimiter still ends lines
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
        expect_same(random_bytes(rng, delimiter, length), config_of(i % 2 == 0, delimiter));
    }
}

TEST(BlockScanner, RandomRecordsMatchTheExactScanner) {
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 400)(rng);
        const double odd = i % 4 == 0 ? 0.02 : 0.0;
        const std::string bytes = random_records(rng, delimiter, length, odd);
        if (i % 2 == 0) expect_same(bytes, config_of(true, delimiter));
        else expect_same(bytes, config_of(false, delimiter, random_usecols(rng)));
    }
}

TEST(BlockScanner, RandomTablesMatchTheExactScanner) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 2000; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t width = 1 + static_cast<std::size_t>(i % 5);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 600)(rng);
        const double odd = i % 3 == 0 ? 0.05 : 0.0;
        const std::string bytes = random_table(rng, delimiter, width, length, odd);
        if (i % 2 == 0) expect_same(bytes, config_of(true, delimiter));
        else expect_same(bytes, config_of(false, delimiter, random_usecols(rng)));
    }
}

// Tables over many windows; now and then one of them is no table.
TEST(BlockScanner, LargeTablesMatchTheExactScanner) {
    std::mt19937 rng(8);
    for (const double odd : {0.0, 0.0002, 0.01}) {
        for (const std::size_t width : {1, 3, 8}) {
            const std::string bytes = random_table(rng, ',', width, 400 * 1024, odd);
            expect_same(bytes, config_of(false, ','));
            expect_same(bytes, config_of(true, ','));
        }
    }
}

// Larger texts cross the indexed windows; irregular quotes make the exact
// scanner take over again and again, each time for longer.
TEST(BlockScanner, LargeTextsMatchTheExactScanner) {
    std::mt19937 rng(7);
    for (const double odd : {0.0, 0.0001, 0.003}) {
        for (const char delimiter : {',', '\t'}) {
            const std::string bytes = random_records(rng, delimiter, 300 * 1024, odd);
            expect_same(bytes, config_of(false, delimiter));
            expect_same(bytes, config_of(false, delimiter, std::vector<std::string>{"col_1"}));
        }
    }
}

// Records longer than a window: the window grows; past its limit the exact
// scanner reads the record and the block scanner goes on after it.
TEST(BlockScanner, LongRecordsMatchTheExactScanner) {
    const std::string quoted = "1,\"" + std::string(100 * 1024, 'q') + "\"\"\n\"\n2,x\n";
    expect_same("a,b\n" + quoted, config_of(true, ','));
    std::string wide = "a,b\n1,2\n";
    for (std::size_t i = 0; i < 70 * 1024; ++i) wide += "w,";
    wide += "\n3,4\n";
    expect_same(wide, config_of(true, ','));
    std::string huge = "a,b\n1,2\n";
    huge.reserve(10 * 1024 * 1024);
    for (std::size_t i = 0; i < 3 * 1024 * 1024; ++i) huge += "hh,";
    huge += "\n3,4\n";
    expect_same(huge, config_of(true, ','));
}

struct Edge {
    std::string name;
    std::string data;  // after the header "a,b\n", so that blocks start at its first byte
    std::vector<std::vector<std::string>> rows;
    std::string error;
};

class BlockEdges : public ::testing::TestWithParam<Edge> {};

TEST_P(BlockEdges, RowsOrError) {
    const Edge& e = GetParam();
    const std::string bytes = "a,b\n" + e.data;
    expect_same(bytes, config_of(true, ','));
    TempCsv file(bytes);
    if (!e.error.empty()) {
        EXPECT_EQ(test_support::message_of([&] { CsvReader(CsvConfig{}).read(file.path()); }), e.error);
        return;
    }
    const Frame f = CsvReader(CsvConfig{}).read(file.path());
    std::vector<std::vector<std::string>> rows(f.num_rows());
    for (const auto& col : f.columns())
        for (std::size_t r = 0; r < col.size(); ++r) rows[r].push_back(col.is_null(r) ? "<null>" : cell_to_text(col.at(r)));
    EXPECT_EQ(rows, e.rows);
}

const std::string x62(62, 'x');
const std::string y62(62, 'y');

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockEdges,
    ::testing::Values(
        Edge{"OpeningQuoteEndsABlock", x62 + ",\"p,q\nr\"\ns,t\n", {{x62, "p,q\nr"}, {"s", "t"}}, ""},
        Edge{"ClosingQuoteEndsABlock", "\"" + y62 + "\",z\n", {{y62, "z"}}, ""},
        Edge{"DoubledQuoteAcrossABlockEnd", "\"" + y62 + "\"\"w\",z\n", {{y62 + "\"w", "z"}}, ""},
        Edge{"BytesAfterAClosingQuoteAtABlockEnd", "\"" + y62 + "\"k,z\n", {{y62 + "k", "z"}}, ""},
        Edge{"CrEndsABlockLfStartsTheNext", std::string(63, 'c') + "\r\nd,e\n", {{std::string(63, 'c'), "<null>"}, {"d", "e"}}, ""},
        Edge{"DelimiterEndsABlock", std::string(63, 'c') + ",d\n", {{std::string(63, 'c'), "d"}}, ""},
        Edge{"EndsInsideQuotes", "1,2\n3,\"abc\n", {}, "Unterminated quoted CSV record: the quote opened on line 3 is never closed"},
        Edge{"EndsInsideQuotesAfterABlock", "1," + std::string(100, 'v') + "\n3,\"abc,\n\n", {}, "Unterminated quoted CSV record: the quote opened on line 3 is never closed"},
        Edge{"UnterminatedAfterAStrayQuote", "1,2\n3,4\"\n5,\"6\n", {}, "Unterminated quoted CSV record: the quote opened on line 4 is never closed"},
        Edge{"NoFinalLineEnd", "1,2\n3,4", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"NoFinalLineEndAfterAQuote", "1,\"x\"", {{"1", "x"}}, ""},
        Edge{"NoFinalLineEndAfterADelimiter", "1,", {{"1", "<null>"}}, ""},
        Edge{"LoneCrLineEnds", "1,2\r3,4\r", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"BlankCrLfLines", "\r\n\r\n1,2\r\n\r\n", {{"1", "2"}}, ""},
        Edge{"LineOfOnlyCrIsBlank", "1,2\r\n\r\r\n3,4\r\n", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"LineOfOnlyADelimiterIsARow", "1,2\n,\n3,4", {{"1", "2"}, {"<null>", "<null>"}, {"3", "4"}}, ""},
        Edge{"QuoteInsideAnUnquotedField", "12\" pipe,x\n3,4\n", {{"12\" pipe", "x"}, {"3", "4"}}, ""},
        Edge{"TextAfterAClosingQuote", "\"ab\"cd,x\n3,4\n", {{"abcd", "x"}, {"3", "4"}}, ""},
        Edge{"CrLfRows", "1,2\r\n3,4\r\n", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"CrLfRowsEndInCr", "1,2\r\n3,4\r", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"CrLfRowsEndWithoutLineEnd", "1,2\r\n3,4", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"BlankLineAfterCrLf", "1,2\r\n\n3,4\n", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"LfCrIsTwoLineEnds", "1,2\n\r3,4\n", {{"1", "2"}, {"3", "4"}}, ""},
        Edge{"ShortRowAmongFullOnes", "1,2\n3\n5,6\n", {{"1", "2"}, {"3", "<null>"}, {"5", "6"}}, ""},
        Edge{"LongRowAmongFullOnes", "1,2\n3,4,x\n5,6\n", {{"1", "2"}, {"3", "4"}, {"5", "6"}}, ""},
        Edge{"ShortRowThenLongRow", "1\n2,3,4\n5,6\n", {{"1", "<null>"}, {"2", "3"}, {"5", "6"}}, ""},
        Edge{"QuotedNumbersAreNumbers", "\"1\",\"2.5\"\n3,4\n", {{"1", "2.500000"}, {"3", "4.000000"}}, ""},
        Edge{"DoubledQuotesInATable", "\"a\"\"b\",\"\"\"\"\nc,d\n", {{"a\"b", "\""}, {"c", "d"}}, ""},
        Edge{"QuotedLineEndsKept", "\"1\r\n2\",\"\"\"\"\n", {{"1\r\n2", "\""}}, ""}),
    [](const auto& info) { return info.param.name; });

// A read through windows of a few bytes, with either scanner, against a read
// of the whole file through the exact scanner alone: records, fields, quoted
// sections and CR LF pairs cut at every place by the end of the loaded bytes.
void expect_same_in_windows(const std::string& bytes, const CsvConfig& config) {
    TempCsv file(bytes);
    std::string whole;
    {
        test_support::ExactScanOnly only;
        whole = outcome(file.path(), config);
    }
    for (const std::size_t read_size : {1, 3, 64, 1000}) {
        test_support::ReadSize sizes(read_size);
        ASSERT_EQ(outcome(file.path(), config), whole) << "read size " << read_size << ", bytes: " << ::testing::PrintToString(bytes);
        test_support::ExactScanOnly only;
        ASSERT_EQ(outcome(file.path(), config), whole) << "exact, read size " << read_size << ", bytes: " << ::testing::PrintToString(bytes);
    }
}

CsvConfig with_nrows(CsvConfig config, std::mt19937& rng) {
    if (rng() % 3 != 0) config.nrows = rng() % 12;
    return config;
}

TEST(WindowedInput, RandomRecordsMatchWholeReads) {
    std::mt19937 rng(404);
    for (int i = 0; i < 600; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
        const std::string bytes = random_records(rng, delimiter, length, i % 4 == 0 ? 0.02 : 0.0);
        if (i % 2 == 0) expect_same_in_windows(bytes, with_nrows(config_of(true, delimiter), rng));
        else expect_same_in_windows(bytes, with_nrows(config_of(false, delimiter, random_usecols(rng)), rng));
    }
}

TEST(WindowedInput, RandomTablesMatchWholeReads) {
    std::mt19937 rng(405);
    for (int i = 0; i < 600; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t width = 1 + static_cast<std::size_t>(i % 5);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 500)(rng);
        const std::string bytes = random_table(rng, delimiter, width, length, i % 3 == 0 ? 0.05 : 0.0);
        if (i % 2 == 0) expect_same_in_windows(bytes, with_nrows(config_of(true, delimiter), rng));
        else expect_same_in_windows(bytes, with_nrows(config_of(false, delimiter, random_usecols(rng)), rng));
    }
}

TEST(WindowedInput, RandomBytesMatchWholeReads) {
    std::mt19937 rng(406);
    for (int i = 0; i < 600; ++i) {
        const char delimiter = ",;\t\n\r"[i % 5];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
        expect_same_in_windows(random_bytes(rng, delimiter, length), with_nrows(config_of(i % 2 == 0, delimiter), rng));
    }
}

// The block scanner stops after the rows wanted, inside a table or a walked
// window, and the record after them is still read: the same frame, or the
// same error, as the exact scanner gives.
TEST(WindowedInput, NrowsMatchTheExactScanner) {
    std::mt19937 rng(407);
    for (int i = 0; i < 1500; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t width = 1 + static_cast<std::size_t>(i % 4);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
        const std::string bytes = i % 2 == 0 ? random_table(rng, delimiter, width, length, 0.02)
                                             : random_records(rng, delimiter, length, 0.01);
        CsvConfig config = config_of(i % 3 != 0, delimiter);
        config.nrows = rng() % 64;
        expect_same(bytes, config);
    }
}

// The SSE2 masks against the byte-at-a-time ones, for random blocks.
TEST(BlockMasks, MatchTheByteLoop) {
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const char delimiter = ",;\t\n\r\0"[i % 6];
        const std::string block = random_bytes(rng, delimiter, 64);
        EXPECT_EQ(csv_detail::block_masks(block.data(), delimiter), csv_detail::block_masks_portable(block.data(), delimiter));
    }
}

TEST(BlockMasks, PrefixXorIsTheRunningParity) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t x = rng() & rng();
        std::uint64_t want = 0;
        bool parity = false;
        for (int b = 0; b < 64; ++b) {
            parity ^= ((x >> b) & 1) != 0;
            if (parity) want |= std::uint64_t{1} << b;
        }
        EXPECT_EQ(csv_detail::prefix_xor(x), want);
    }
}

}  // namespace

// --- reads in chunks on several threads -------------------------------------

// Reads in chunks of a few bytes, on 2 and 3 threads, against the read on one
// thread: chunks start inside quoted sections, between the CR and LF of a
// line end, on blank lines, inside long records.
void expect_same_in_chunks(const std::string& bytes, CsvConfig config, std::initializer_list<std::size_t> chunks) {
    TempCsv file(bytes);
    config.threads = 1;
    const std::string one = outcome(file.path(), config);
    for (const std::size_t chunk : chunks) {
        test_support::ChunkBytes sizes(chunk);
        for (const unsigned threads : {2u, 3u}) {
            config.threads = threads;
            ASSERT_EQ(outcome(file.path(), config), one)
                << threads << " threads, chunks of " << chunk << ", bytes: " << ::testing::PrintToString(bytes);
        }
    }
}

// Columns whose texts change kind in runs, so that chunks infer different
// types and their pieces must widen when joined: integers (some past 2^53,
// where a double cannot hold every one), decimals, bools, texts, signed zeros
// and empty fields.
std::string random_kinds(std::mt19937& rng, std::size_t width, std::size_t rows) {
    const std::vector<std::vector<std::string>> kinds = {
        {"0", "17", "-3", "9007199254740993", "-9223372036854775807", "-0", "007", ""},
        {"1.5", "-0.0", "1e308", "1e999", "9007199254740993.0", ".5", ""},
        {"true", "False", ""},
        {"a", "x y", "\"q\"", "\"l1\nl2\"", "\"\"\"\"", ""},
        {""},
    };
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::size_t> kind_of(width, 0);
    std::string s;
    for (std::size_t w = 0; w < width; ++w) s += (w ? "," : "") + std::string("c") + std::to_string(w);
    s += "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t w = 0; w < width; ++w) {
            if (percent(rng) < 3) kind_of[w] = static_cast<std::size_t>(percent(rng)) % kinds.size();
            const auto& values = kinds[kind_of[w]];
            if (w != 0) s += ',';
            s += values[static_cast<std::size_t>(percent(rng)) % values.size()];
        }
        s += percent(rng) < 80 ? "\n" : "\r\n";
    }
    return s;
}

TEST(ChunkedRead, RandomRecordsMatchOneThread) {
    std::mt19937 rng(1501);
    for (int i = 0; i < 150; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 1500)(rng);
        const std::string bytes = random_records(rng, delimiter, length, i % 4 == 0 ? 0.02 : 0.0);
        if (i % 2 == 0) expect_same_in_chunks(bytes, config_of(true, delimiter), {5, 37, 256});
        else expect_same_in_chunks(bytes, config_of(false, delimiter, random_usecols(rng)), {5, 37, 256});
    }
}

TEST(ChunkedRead, RandomTablesMatchOneThread) {
    std::mt19937 rng(1502);
    for (int i = 0; i < 150; ++i) {
        const char delimiter = ",;\t"[i % 3];
        const std::size_t width = 1 + static_cast<std::size_t>(i % 5);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
        const std::string bytes = random_table(rng, delimiter, width, length, i % 3 == 0 ? 0.05 : 0.0);
        if (i % 2 == 0) expect_same_in_chunks(bytes, config_of(true, delimiter), {11, 200, 1000});
        else expect_same_in_chunks(bytes, config_of(false, delimiter, random_usecols(rng)), {11, 200, 1000});
    }
}

TEST(ChunkedRead, RandomBytesMatchOneThread) {
    std::mt19937 rng(1503);
    for (int i = 0; i < 150; ++i) {
        const char delimiter = ",;\t\n\r"[i % 5];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 400)(rng);
        expect_same_in_chunks(random_bytes(rng, delimiter, length), config_of(i % 2 == 0, delimiter), {3, 16, 64});
    }
}

TEST(ChunkedRead, TypesWidenAcrossChunksAsInOneThread) {
    std::mt19937 rng(1504);
    for (int i = 0; i < 60; ++i) {
        const std::string bytes = random_kinds(rng, 1 + static_cast<std::size_t>(i % 4), 50 + rng() % 400);
        expect_same_in_chunks(bytes, config_of(true, ','), {9, 100, 700});
    }
}

// Large files through the usual window sizes, with records and quoted texts
// longer than a chunk.
TEST(ChunkedRead, LargeFilesMatchOneThread) {
    std::mt19937 rng(1505);
    expect_same_in_chunks(random_table(rng, ',', 4, 300 * 1024, 0.001), config_of(true, ','), {4096, 65536});
    expect_same_in_chunks(random_records(rng, ',', 300 * 1024, 0.001), config_of(false, ','), {4096, 65536});
    const std::string quoted = "a,b\n1,\"" + std::string(100 * 1024, '\n') + "\"\n2,x\n";
    expect_same_in_chunks(quoted + quoted.substr(4), config_of(true, ','), {1000, 30000});
}

// Errors: the first in the file, whatever chunk meets it, with its line.
TEST(ChunkedRead, ErrorsMatchOneThread) {
    std::string rows = "a,b\n";
    for (int i = 0; i < 200; ++i) rows += std::to_string(i) + ",x\r\n";
    expect_same_in_chunks(rows + "1,\"open\n2,3\n", config_of(true, ','), {10, 100});
    test_support::RecordLimit limit(40);
    expect_same_in_chunks(rows + "1,\"" + std::string(60, 'z') + "\"\n" + rows, config_of(true, ','), {10, 100});
    expect_same_in_chunks(rows + "1,2\n", config_of(true, ',', std::vector<std::string>{"zz"}), {10, 100});
    // Text checked as UTF-8 while it is read: the first invalid byte, named by its line and column.
    CsvConfig checked = config_of(true, ',');
    checked.validate_utf8 = true;
    expect_same_in_chunks(rows + "\xc3\xa9,\xc3\n" + rows.substr(4) + "\xff,1\n", checked, {10, 100});
    expect_same_in_chunks(rows + "\xc3\xa9,\xe2\x82\xac\n" + rows.substr(4), checked, {10, 100});
}

TEST(ChunkedRead, LikelyRecordStarts) {
    TempCsv file("ab\ncd\r\nef\rgh");
    csv_detail::Input in(file.path());
    const std::vector<std::uint64_t> expected = {3, 3, 3, 3, 7, 7, 7, 7, 10, 10, 10, 12, 12};
    for (std::uint64_t cut = 0; cut < expected.size(); ++cut)
        EXPECT_EQ(csv_detail::likely_record_start(in, cut, 64), expected[cut]) << "cut " << cut;
    EXPECT_EQ(csv_detail::likely_record_start(in, 1, 1), 12u);  // no line end in the window
}

// The reader's options read in chunks as on one thread: given types (and
// their errors with line numbers), null texts, the decimal comma, rows with
// extra fields in each mode (the warning's count and first line too) and
// numbered empty names.
TEST(ChunkedRead, ReaderOptionsMatchOneThread) {
    std::mt19937 rng(1506);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < 120; ++i) {
        const char delimiter = i % 3 == 0 ? ';' : ',';
        std::string bytes = i % 5 == 0 ? "a,,c\n" : "a,b,c\n";
        if (delimiter == ';') bytes = i % 5 == 0 ? "a;;c\n" : "a;b;c\n";
        const std::string d(1, delimiter);
        const std::size_t rows = 20 + rng() % 300;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::vector<std::string> ints = {"1", "-7", "007", "NA", "", "12"};
            const std::vector<std::string> reals =
                delimiter == ';' ? std::vector<std::string>{"3,5", "-0,25", "1e3", "NA", ""} : std::vector<std::string>{"3.5", "1e3", "N/A", ""};
            const std::vector<std::string> texts = {"x", "\"q" + d + "r\"", "\"l1\nl2\"", "NA", "true", ""};
            // "x1y": no int64, for the files whose first column is given as
            // int64 (not beside rows with extra fields that are errors: of two
            // faults of different kinds, a read in chunks may report either).
            const bool bad = i % 3 != 2 && percent(rng) < 1;
            bytes += (bad ? std::string("x1y") : ints[rng() % ints.size()]) + d +
                     reals[rng() % reals.size()] + d + texts[rng() % texts.size()];
            if (percent(rng) < 2) bytes += d + "extra";
            bytes += percent(rng) < 70 ? "\n" : "\r\n";
        }
        CsvConfig config = config_of(true, delimiter);
        config.null_values = {"NA", "N/A"};
        config.decimal = delimiter == ';' ? ',' : '.';
        config.empty_names = EmptyNames::NUMBER;
        config.extra_fields = std::array{ExtraFields::DROP, ExtraFields::WARN, ExtraFields::ERROR}[i % 3];
        // Notes are made only by a read that succeeds.
        if (i % 4 == 1) config.dtypes = {{ColumnKey{std::size_t{0}}, DType::INT64}};
        if (i % 4 == 2) config.default_dtype = DType::STRING;
        expect_same_in_chunks(bytes, config, {7, 64, 500});

        // The notes of a warning read: how many lines were long, and the first.
        if (config.extra_fields != ExtraFields::WARN) continue;
        TempCsv file(bytes);
        const auto notes_of = [&](unsigned threads) {
            CsvConfig c = config;
            c.threads = threads;
            ReadNotes notes;
            try {
                CsvReader(c).read(file.path(), notes);
            } catch (const std::exception&) {
            }
            return std::pair{notes.long_records, notes.first_long_line};
        };
        const auto one = notes_of(1);
        test_support::ChunkBytes sizes(64);
        EXPECT_EQ(notes_of(2), one) << ::testing::PrintToString(bytes);
    }
}

// While one thread joins slowly, the others read on, but never more than
// the threads plus one ahead of the join; every chunk is joined once, in order.
TEST(ChunkedRead, WorkersReadAheadOfASlowJoinOnlySoFar) {
    std::string bytes;
    for (int r = 0; r < 400; ++r) bytes += "row" + std::to_string(r) + "\n";
    TempCsv file(bytes);
    csv_detail::Input in(file.path());
    for (const unsigned threads : {2u, 4u, 8u}) {
        std::mutex m;
        std::size_t read = 0, joined = 0, most_waiting = 0;
        std::vector<std::size_t> order;
        csv_detail::ChunkWork work;
        work.read = [&](std::size_t, const csv_detail::ChunkSpan& span) {
            const std::lock_guard lock(m);
            ++read;
            most_waiting = std::max(most_waiting, read - joined);
            // A chunk's records end at the first line end at or past its stop.
            std::uint64_t end = span.stop;
            while (end < bytes.size() && bytes[end - 1] != '\n') ++end;
            return end;
        };
        work.join = [&](std::size_t k, const csv_detail::ChunkSpan&) {
            if (k % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::lock_guard lock(m);
            ++joined;
            order.push_back(k);
        };
        const std::size_t count = csv_detail::chunk_count(in, 0, 50);
        csv_detail::read_in_chunks(in, 0, 50, threads, work);
        ASSERT_EQ(order.size(), count) << threads;
        for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(order[k], k) << threads;
        EXPECT_LE(most_waiting, threads + 1) << threads;
        EXPECT_GT(most_waiting, 1u) << threads;  // they did read on
    }
}

// A stop asked for while workers wait for a slow join ends the read.
TEST(ChunkedRead, WorkersWaitingForTheJoinStop) {
    std::string bytes;
    for (int r = 0; r < 400; ++r) bytes += "row" + std::to_string(r) + "\n";
    TempCsv file(bytes);
    csv_detail::Input in(file.path());
    std::atomic<bool> stop{false};
    RunOptions options;
    options.check = [&] { return stop.load(); };
    options.check_interval = std::chrono::milliseconds(0);
    options.threads = 4;
    const RunScope scope(options);
    csv_detail::ChunkWork work;
    work.read = [&](std::size_t, const csv_detail::ChunkSpan& span) {
        std::uint64_t end = span.stop;
        while (end < bytes.size() && bytes[end - 1] != '\n') ++end;
        return end;
    };
    work.join = [&](std::size_t k, const csv_detail::ChunkSpan&) {
        if (k == 0) {
            stop = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    EXPECT_THROW(csv_detail::read_in_chunks(in, 0, 50, 4, work), Interrupted);
}
