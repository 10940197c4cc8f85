/*
 * Tests how Frame keeps its columns: shape and row count, lookup by name and index, dtype reports,
 * memory usage, cloning, and whether column references stay valid. The row count comes from the
 * first column, and a repeated name resolves to its last column. A column whose dtype disagrees
 * with its data makes memory_usage and clone throw std::logic_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tolvi/frame.hpp"

using namespace tolvi;

namespace {

Column ints(const std::string& name, std::initializer_list<std::int64_t> values) {
    Column c(name, DType::INT64);
    for (auto v : values) c.push_back(v);
    return c;
}

// Takes the vector by value, so a braced list of columns, moved ones included, becomes a single
// constructor argument.
std::vector<Column> columns_of(std::vector<Column> cols) { return cols; }

}  // namespace

TEST(Frame, EmptyFrame) {
    Frame f{std::vector<Column>{}};
    EXPECT_EQ(f.shape(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(f.num_rows(), 0u);
    EXPECT_TRUE(f.column_names().empty());
    EXPECT_TRUE(f.dtypes().empty());
    // With no columns, memory usage is just the size of the Frame object.
    EXPECT_EQ(f.memory_usage(), sizeof(Frame));
    EXPECT_FALSE(f.has_column("a"));
    try {
        f.column(0);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Column index out of range");
    }
}

TEST(Frame, RowCountIsFirstColumns) {
    // Columns of different lengths are accepted here; num_rows takes 3 from the first column, not
    // 5 from the second.
    Frame f(columns_of({ints("a", {1, 2, 3}), ints("b", {1, 2, 3, 4, 5})}));
    EXPECT_EQ(f.num_rows(), 3u);
    EXPECT_EQ(f.shape(), (std::pair<std::uint64_t, std::uint64_t>{3, 2}));
}

TEST(Frame, RepeatedNamesIndexTheLast) {
    Column third("a", DType::STRING);
    Frame f(columns_of({ints("a", {1}), ints("b", {2}), std::move(third)}));
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(f.column_index("a"), 2u);
    EXPECT_EQ(f.column("a").dtype(), DType::STRING);
    // dtypes is keyed by name, so three columns with 'a' repeated give two entries, and 'a' holds
    // the last column's type.
    const auto types = f.dtypes();
    EXPECT_EQ(types.size(), 2u);
    EXPECT_EQ(types.at("a"), "string");
}

TEST(Frame, AddColumnRepointsName) {
    Frame f(columns_of({ints("a", {1}), ints("b", {2})}));
    // A second 'b' moves the name to index 2, while index 1 still holds the old column with value
    // 2.
    f.add_column(ints("b", {3}));
    EXPECT_EQ(f.num_cols(), 3u);
    EXPECT_EQ(f.column_index("b"), 2u);
    EXPECT_EQ(f.column(1).at(0), CellValue(std::int64_t{2}));
}

TEST(Frame, MissingName) {
    Frame f(columns_of({ints("a", {1})}));
    for (auto call : {+[](const Frame& fr) { fr.column(std::string("missing")); },
                      +[](const Frame& fr) { fr.column_index("missing"); }}) {
        try {
            call(f);
            FAIL();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Column not found: missing");
        }
    }
}

TEST(Frame, NullTypeReportsNull) {
    Frame f(columns_of({Column("n", DType::NULL_TYPE)}));
    EXPECT_EQ(f.dtypes().at("n"), "null");
}

TEST(Frame, MemoryUsageSumsColumns) {
    Frame f(columns_of({ints("a", {1, 2}), Column("s", DType::STRING)}));
    EXPECT_EQ(f.memory_usage(),
              sizeof(Frame) + f.column(0).memory_usage() + f.column(1).memory_usage());
}

TEST(Frame, InconsistentColumnFailsMemoryUsageAndClone) {
    Column bad = ints("a", {1});
    // set_dtype changes the type without touching the stored ints, which leaves the column
    // inconsistent.
    bad.set_dtype(DType::STRING);
    Frame f(columns_of({std::move(bad)}));
    EXPECT_THROW(f.memory_usage(), std::logic_error);
    EXPECT_THROW(f.clone(), std::logic_error);
}

TEST(Frame, CloneIsIndependent) {
    Frame f(columns_of({ints("a", {1, 2}), Column("n", DType::NULL_TYPE)}));
    Frame c = f.clone();
    ASSERT_EQ(c.column_names(), f.column_names());
    for (std::size_t i = 0; i < f.num_cols(); ++i) {
        EXPECT_EQ(c.column(i).dtype(), f.column(i).dtype());
        for (std::size_t r = 0; r < f.column(i).size(); ++r) EXPECT_EQ(c.column(i).at(r), f.column(i).at(r));
    }
    c.add_column(ints("b", {1}));
    EXPECT_EQ(f.num_cols(), 2u);
}

TEST(Frame, ColumnReferencesSurviveAddColumn) {
    // The Python binding hands out references into the frame and keeps
    // appending through them after later add_column calls.
    Frame f(columns_of({ints("a", {1})}));
    auto& first = const_cast<Column&>(f.column(0));
    // A thousand additions would move columns held by value in a growing vector; the test requires
    // the first column's address to stay the same and appends through it.
    for (int k = 0; k < 1000; ++k) f.add_column(ints("c" + std::to_string(k), {k}));
    first.push_back(std::int64_t{2});
    EXPECT_EQ(&first, &f.column(0));
    EXPECT_EQ(f.column("a").size(), 2u);
    EXPECT_EQ(f.column("a").at(1), CellValue(std::int64_t{2}));
}
