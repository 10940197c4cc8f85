// Inputs that showed a fault, under the sanitizers or the fuzz targets in
// fuzz/, kept so that each fault stays fixed. The sanitizer builds of the
// suite are what catch the undefined behaviour among them.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "csv/block_scanner.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"

using namespace tolvi;
using test_support::TempCsv;

namespace {

// The texts of every field of every table the block scanner hands over.
std::vector<std::string> table_texts(std::string_view data, std::size_t width) {
    csv_detail::BlockScanner scanner(',');
    std::vector<std::string> texts;
    std::string scratch;
    const auto all = [](std::size_t) { return true; };
    const auto field = [](std::size_t, std::string_view, bool) { ADD_FAILURE() << "a field outside a table"; };
    const auto row = [](std::size_t) { ADD_FAILURE() << "a row outside a table"; };
    const auto table = [&](const csv_detail::BlockScanner::Table& t) {
        for (std::size_t column = 0; column < t.width; ++column) {
            std::size_t cursor = 0;
            for (std::size_t r = 0; r < t.rows; ++r) texts.emplace_back(t.text(r, column, scratch, cursor));
        }
    };
    scanner.scan(data, true, 0, SIZE_MAX, width, width, all, field, row, table);
    return texts;
}

// Bytes the allocator has handed out and not yet been given back.
std::size_t heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
constexpr bool kOwnAllocator = __has_feature(address_sanitizer);
#else
constexpr bool kOwnAllocator = false;
#endif

// The first field of a table starts before the first end: its start was read
// through an index that wrapped around (clang's UBSan: pointer overflow).
TEST(FuzzFindings, FirstFieldOfATable) {
    EXPECT_EQ(table_texts("1,2\n3,4\n", 2), (std::vector<std::string>{"1", "3", "2", "4"}));
    EXPECT_EQ(table_texts("\"q\",x\n", 2), (std::vector<std::string>{"q", "x"}));
}

TEST(FuzzFindings, SmallFileThroughTheTable) {
    TempCsv file("a,b\n1,2\n");
    const Frame f = CsvReader(CsvConfig{}).read(file.path());
    ASSERT_EQ(f.num_rows(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(f.column("a").at(0)), 1);
    EXPECT_EQ(std::get<std::int64_t>(f.column("b").at(0)), 2);
}

// A record of thousands of fields read with a huge nrows: each column took
// room for 65536 rows however few the file held (1 MiB a text column), and
// kept it, so a line of 66 KB took gigabytes.
TEST(FuzzFindings, HugeNrowsOnAWideRecordTakesRoomForItsRows) {
    if (kOwnAllocator) GTEST_SKIP() << "the address sanitizer's allocator keeps its own figures";
    std::string line;
    for (int i = 0; i < 300; ++i) line += "t" + std::to_string(i) + ",";
    line.back() = '\n';
    TempCsv file(line);
    CsvConfig config;
    config.has_header = false;
    config.nrows = std::numeric_limits<std::size_t>::max();
    const std::size_t before = heap_in_use();
    const Frame f = CsvReader(config).read(file.path());
    const std::size_t held = heap_in_use() - before;
    ASSERT_EQ(f.num_cols(), 300u);
    ASSERT_EQ(f.num_rows(), 1u);
    EXPECT_LT(held, std::size_t{4} << 20) << "bytes held by a frame of 300 one-row columns";
}

}  // namespace
