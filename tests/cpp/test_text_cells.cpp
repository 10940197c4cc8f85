// String columns whose texts are packed into shared blocks: they must read,
// copy, grow and report exactly like columns of one std::string per cell.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tolvi/column.hpp"
#include "tolvi/text_cells.hpp"

using namespace tolvi;
using test_support::message_of;

namespace {

TextCells pack(const std::vector<std::string>& texts) {
    TextCellsBuilder builder;
    builder.reserve(texts.size());
    for (const auto& t : texts) builder.add(t);
    return std::move(builder).finish();
}

const std::vector<std::string> kTexts = {"a", "", "a fairly long text beyond the inline size", std::string("x\0y", 3)};
const std::vector<bool> kMask = {false, true, false, false};

Column packed_column() { return Column("s", pack(kTexts), kMask); }

std::vector<std::string> strings_of(const Column& c) { return std::get<std::vector<std::string>>(c.data()); }

}  // namespace

TEST(TextCells, PackedColumnReadsLikeStrings) {
    const Column c = packed_column();
    EXPECT_EQ(c.dtype(), DType::STRING);
    EXPECT_EQ(c.size(), 4u);
    EXPECT_EQ(c.at(0), CellValue(std::string("a")));
    EXPECT_EQ(c.at(1), CellValue());
    EXPECT_EQ(c.at(2), CellValue(kTexts[2]));
    EXPECT_EQ(strings_of(c), kTexts);
    EXPECT_EQ(message_of([&] { (void)c.at(4); }), "Column index out of range");
}

// Packed texts count their views and their blocks, in full even when the
// texts use part of them; strings made from them are counted once made.
TEST(TextCells, MemoryUsageCountsViewsBlocksAndMadeStrings) {
    const Column packed = packed_column();
    const auto texts = packed.texts();
    const auto before = packed.memory_usage();
    const std::uint64_t views = texts->cells().capacity() * sizeof(std::string_view);
    EXPECT_GE(before, sizeof(Column) + views + texts->block_bytes());
    EXPECT_GE(texts->block_bytes(), kTexts[2].size() + kTexts[3].size() + 1);
    EXPECT_LT(before, sizeof(Column) + views + texts->block_bytes() + 1024);

    const auto& strings = std::get<std::vector<std::string>>(packed.data());
    std::uint64_t made = strings.capacity() * sizeof(std::string);
    for (const auto& s : strings) made += s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
    EXPECT_EQ(packed.memory_usage(), before + made);

    // A narrowed copy keeps every block alive, and says so.
    const Column narrowed("s", texts->with_cells(TextViews(texts->cells().begin(), texts->cells().begin() + 1)), {false});
    EXPECT_GE(narrowed.memory_usage(), sizeof(Column) + texts->block_bytes());
}

TEST(TextCells, LengthMismatchIsRejected) {
    EXPECT_EQ(message_of([] { Column("s", pack({"a"}), std::vector<bool>{false, false}); }),
              "Column data length does not match null mask length");
}

TEST(TextCells, AppendingKeepsEveryCellAndLeavesCopiesAlone) {
    Column c = packed_column();
    const Column copy = c;
    c.push_back(std::string("new"));
    c.push_back(std::int64_t{-4});
    c.push_null();
    EXPECT_EQ(c.size(), 7u);
    EXPECT_EQ(c.at(2), CellValue(kTexts[2]));
    EXPECT_EQ(c.at(4), CellValue(std::string("new")));
    EXPECT_EQ(c.at(5), CellValue(std::string("-4")));
    EXPECT_TRUE(c.is_null(6));
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(strings_of(copy), kTexts);
}

TEST(TextCells, PinnedColumnIsWrittenThroughItsStrings) {
    Column c = packed_column();
    const Column before = c;
    c.pin();
    auto& strings = const_cast<std::vector<std::string>&>(std::get<std::vector<std::string>>(c.data()));
    strings[0] = "changed";
    EXPECT_EQ(c.at(0), CellValue(std::string("changed")));
    EXPECT_EQ((*c.texts())[0], "changed");
    EXPECT_EQ(before.at(0), CellValue(std::string("a")));
    c.unpin();
}

TEST(TextCells, TypeLabelStillChecked) {
    Column c = packed_column();
    c.set_dtype(DType::INT64);
    const char* const inconsistent = "Column type inconsistency: dtype does not match data variant";
    EXPECT_EQ(message_of([&] { (void)c.at(0); }), inconsistent);
    EXPECT_EQ(message_of([&] { (void)c.data(); }), inconsistent);
    EXPECT_EQ(message_of([&] { (void)c.texts(); }), inconsistent);
    c.set_dtype(DType::STRING);
    EXPECT_EQ(c.at(0), CellValue(std::string("a")));
}

TEST(TextCells, TextsOfEveryStringColumn) {
    const Column plain("s", DType::STRING, std::vector<std::string>(kTexts), kMask);
    const auto texts = plain.texts();
    ASSERT_EQ(texts->size(), kTexts.size());
    for (std::size_t i = 0; i < kTexts.size(); ++i) EXPECT_EQ((*texts)[i], kTexts[i]);

    Column ints("i", DType::INT64);
    EXPECT_EQ(message_of([&] { (void)ints.texts(); }), "Column does not store strings");
}

TEST(TextCells, ManyAndLargeTextsCrossBlocks) {
    // Enough bytes for several blocks, the large aligned ones included, and
    // single texts larger than a block.
    std::vector<std::string> texts;
    for (int i = 0; i < 200000; ++i) texts.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
    texts.push_back(std::string(5 << 20, 'z'));
    texts.push_back("");
    texts.push_back(std::string(70000, 'q'));
    const Column c("s", pack(texts), std::vector<bool>(texts.size(), false));
    EXPECT_EQ(strings_of(c), texts);
}

TEST(TextCells, StringsAreMadeOnceUnderConcurrentReaders) {
    const Column c = packed_column();
    const Column shared = c;  // same storage
    std::vector<const ColumnData*> seen(4, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < seen.size(); ++t)
        readers.emplace_back([&, t] { seen[t] = &(t % 2 == 0 ? c : shared).data(); });
    for (auto& r : readers) r.join();
    for (const auto* d : seen) EXPECT_EQ(d, seen[0]);
    EXPECT_EQ(strings_of(c), kTexts);
}

// Texts added with room to read past them are moved as fixed 32 bytes; the
// bytes moved past a text must never spoil one before it, within a block or
// where blocks end, and texts that cannot be moved so are copied exactly.
TEST(TextCells, FixedMovesKeepEveryText) {
    std::string source;
    for (int i = 0; i < 5000; ++i) source += static_cast<char>('a' + i % 26);
    std::vector<std::string_view> texts;
    for (std::size_t at = 0, n = 0; at + 40 < source.size(); at += 7, n = (n + 13) % 41)
        texts.push_back(std::string_view(source).substr(at, n));  // lengths 0 to 40
    texts.push_back(std::string_view(source).substr(source.size() - 5));  // less than 32 bytes left to read
    TextCellsBuilder builder;
    for (const auto t : texts) builder.add(t, source.data() + source.size());
    const TextCells cells = std::move(builder).finish();
    ASSERT_EQ(cells.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(cells[i], texts[i]) << i;
        if (!texts[i].empty()) EXPECT_NE(cells[i].data(), texts[i].data()) << i;  // a copy, not the source
    }
}
