// A file with two faults fails with the first in file order, on any number
// of threads and whichever check finds each: the scanner (an open quote),
// the text stage (bytes invalid in the encoding), the width check (extra
// fields) or a column of given type (a text it cannot read).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "read_hooks.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/errors.hpp"

using namespace tolvi;
using test_support::TempCsv;

namespace {

// The kind, line and message of the read's failure, or "no error".
std::string failure(const std::string& path, const CsvConfig& config) {
    try {
        CsvReader(config).read(path);
    } catch (const ErrorInfo& e) {
        return std::to_string(static_cast<int>(e.kind())) + " line " + std::to_string(e.place().line) + ": " +
               e.message();
    } catch (const std::exception& e) {
        return std::string("untyped: ") + e.what();
    }
    return "no error";
}

CsvConfig checked_config() {
    CsvConfig config;
    config.dtypes[ColumnKey(std::string("a"))] = DType::INT64;
    config.extra_fields = ExtraFields::ERROR;
    config.validate_utf8 = true;
    return config;
}

enum class Fault { EXTRA_FIELD, BAD_INT, BAD_UTF8, OPEN_QUOTE };

std::string faulty_row(Fault fault, std::size_t r) {
    const std::string n = std::to_string(r);
    switch (fault) {
        case Fault::EXTRA_FIELD: return n + ",x" + n + ",extra";
        case Fault::BAD_INT: return n + "x,t" + n;
        case Fault::BAD_UTF8: return n + ",t\xFF" + n;
        case Fault::OPEN_QUOTE: return n + ",\"open " + n;
    }
    return n;
}

// Rows of an int column a and a text column b, some quoted over two lines,
// some blank lines and CR LF ends between; `faults` replaces rows by faulty ones.
std::string file_with(std::mt19937& rng, std::size_t rows, const std::vector<std::pair<std::size_t, Fault>>& faults) {
    std::uniform_int_distribution<int> percent(0, 99);
    std::string s = "a,b\n";
    for (std::size_t r = 0; r < rows; ++r) {
        std::string row = std::to_string(r) + (percent(rng) < 10 ? ",\"two\nlines\"" : ",text" + std::to_string(r));
        for (const auto& [at, fault] : faults)
            if (at == r) row = faulty_row(fault, r);
        s += row + (percent(rng) < 20 ? "\r\n" : "\n");
        if (percent(rng) < 5) s += "\n";
    }
    return s;
}

}  // namespace

TEST(FirstFault, TwoFaultsGiveTheFirstOnEveryThreadCount) {
    std::mt19937 rng(2101);
    const Fault kinds[] = {Fault::EXTRA_FIELD, Fault::BAD_INT, Fault::BAD_UTF8, Fault::OPEN_QUOTE};
    for (int i = 0; i < 300; ++i) {
        const std::size_t rows = std::uniform_int_distribution<std::size_t>(2, 400)(rng);
        std::uniform_int_distribution<std::size_t> row(0, rows - 1);
        std::size_t r1 = row(rng), r2 = row(rng);
        if (r1 > r2) std::swap(r1, r2);
        // An open quote runs to the end of the file: only the later fault may be one.
        const Fault f1 = kinds[std::uniform_int_distribution<int>(0, 2)(rng)];
        const Fault f2 = kinds[std::uniform_int_distribution<int>(0, 3)(rng)];
        std::mt19937 layout(rng());
        auto same_layout = layout;
        const std::string both = file_with(layout, rows, {{r2, f2}, {r1, f1}});
        const std::string first_only = file_with(same_layout, rows, {{r1, f1}});
        TempCsv file(both), first(first_only);
        CsvConfig config = checked_config();
        config.threads = 1;
        const std::string want = failure(first.path(), config);
        ASSERT_NE(want, "no error");
        // Faults in one record: the record's own order decides, but the same on every thread count.
        if (r1 != r2) ASSERT_EQ(failure(file.path(), config), want) << ::testing::PrintToString(both);
        const std::string one = failure(file.path(), config);
        for (const std::size_t read_size : {std::size_t{7}, std::size_t{64}}) {
            test_support::ReadSize sizes(read_size);
            ASSERT_EQ(failure(file.path(), config), one) << read_size << ": " << ::testing::PrintToString(both);
        }
        for (const std::size_t chunk : {std::size_t{16}, std::size_t{100}, std::size_t{700}}) {
            test_support::ChunkBytes sizes(chunk);
            for (const unsigned threads : {2u, 3u}) {
                config.threads = threads;
                ASSERT_EQ(failure(file.path(), config), one)
                    << threads << " threads, chunks of " << chunk << ": " << ::testing::PrintToString(both);
            }
        }
    }
}

// The cases of the report, each of two faults that a check found out of order.
TEST(FirstFault, ExamplesFoundOutOfOrderBefore) {
    CsvConfig config = checked_config();
    config.dtypes.clear();
    for (const unsigned threads : {1u, 2u}) {
        config.threads = threads;
        // The extra field of line 2097150 before the invalid byte of the next line.
        const TempCsv far("a\n" + std::string(2097148, '\n') + "1,2\n\xFF\n");
        EXPECT_EQ(failure(far.path(), config), "9 line 2097150: Line 2097150 has 2 fields, the header has 1")
            << threads;
    }
    config = checked_config();
    config.threads = 1;
    // Line 2's text that int64 cannot read before line 3's extra field.
    const TempCsv near("a\n1x\n1,2\n");
    EXPECT_EQ(failure(near.path(), config), "10 line 2: Column 'a' line 2: cannot read \"1x\" as int64");
}

// A quote that never closes is known only at the end of the input: invalid
// bytes inside its field come before it, on every thread count.
TEST(FirstFault, InvalidBytesInsideAnOpenQuoteComeFirst) {
    std::string bytes = "a,b\n1,\"open\n";
    for (int r = 0; r < 200; ++r) bytes += std::to_string(r) + ",text\n";
    bytes += "\xFF\n";
    for (int r = 0; r < 200; ++r) bytes += std::to_string(r) + ",text\n";
    const TempCsv file(bytes);
    CsvConfig config = checked_config();
    config.threads = 1;
    const std::string want = failure(file.path(), config);
    EXPECT_EQ(want.substr(0, 12), "5 line 203: ");
    for (const std::size_t chunk : {std::size_t{16}, std::size_t{300}}) {
        test_support::ChunkBytes sizes(chunk);
        for (const unsigned threads : {2u, 3u}) {
            config.threads = threads;
            EXPECT_EQ(failure(file.path(), config), want) << threads << " threads, chunks of " << chunk;
        }
    }
}
