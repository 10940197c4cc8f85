// Inputs that showed a fault, under the sanitizers or the fuzz targets in
// fuzz/, kept so that each fault stays fixed. The sanitizer builds of the
// suite are what catch the undefined behaviour among them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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
    scanner.scan(data, 0, width, width, all, field, row, table);
    return texts;
}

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

}  // namespace
