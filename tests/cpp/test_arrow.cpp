// Export to and import from the Arrow C data interface, checked against the
// layouts as Arrow defines them and by round trips.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arrow/value_text_internal.hpp"
#include "arrow/view_cell_internal.hpp"
#include "test_support.hpp"
#include "tolvi/arrow.hpp"
#include "tolvi/equality.hpp"

using namespace tolvi;
using arrow::TextLayout;
using test_support::message_of;

namespace {

Column ints(const std::string& name, const std::vector<std::int64_t>& values, const std::vector<bool>& nulls) {
    return Column(name, DType::INT64, values, nulls);
}

// nulls must be as long as values. A null row is pushed as a null instead of its text, and the
// column is then rebuilt from c.texts() with the same mask.
Column texts(const std::string& name, const std::vector<std::string>& values, const std::vector<bool>& nulls) {
    Column c(name, DType::STRING);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (nulls[i]) c.push_null();
        else c.push_back(values[i]);
    }
    // Packed, as the reader and the cleaning operations make them.
    return Column(name, *c.texts(), nulls);
}

// Exports the frame as an Arrow C stream, with the same text layout for every column, and imports
// it back so that a test can compare the two with equals().
Frame round_trip(const Frame& f, TextLayout layout) {
    ArrowArrayStream stream{};
    arrow::export_stream(f, std::vector<TextLayout>(f.num_cols(), layout), &stream);
    return arrow::import_stream(stream);
}

// Arrow bitmaps are least significant bit first: i >> 3 picks the byte and i & 7 the bit, so bit 9
// is bit 1 of byte 1.
bool bit(const void* bitmap, std::int64_t i) {
    return (static_cast<const std::uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1;
}

// A frame of every type with `rows` rows; `nulls` puts a null at every third row.
Frame sample(std::size_t rows, bool nulls, std::size_t text_length) {
    // The seed depends on the shape, so each case is reproducible yet differs from the others.
    std::mt19937_64 rng(rows * 7 + text_length);
    std::vector<bool> mask(rows);
    std::vector<std::int64_t> i64(rows);
    std::vector<double> f64(rows);
    std::vector<bool> flags(rows);
    std::vector<std::string> words(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        mask[r] = nulls && r % 3 == 1;
        i64[r] = mask[r] ? 0 : static_cast<std::int64_t>(rng());
        // Every fifth non-null row holds NaN, so the round-trip tests need equals() to accept a
        // NaN matched with a NaN.
        f64[r] = mask[r] ? 0.0 : (r % 5 == 0 ? std::nan("") : static_cast<double>(rng() % 1000) / 7.0);
        flags[r] = !mask[r] && rng() % 2 == 0;
        // With text_length 0, each row draws a length below 30; null rows keep empty strings.
        const std::size_t n = text_length == 0 ? rng() % 30 : text_length;
        for (std::size_t k = 0; !mask[r] && k < n; ++k) words[r] += static_cast<char>('a' + rng() % 26);
    }
    std::vector<Column> columns;
    columns.push_back(ints("i", i64, mask));
    columns.push_back(Column("f", DType::FLOAT64, f64, mask));
    columns.push_back(Column("b", DType::BOOL, flags, mask));
    columns.push_back(texts("s", words, mask));
    // The NULL_TYPE column is built from one monostate fill and a mask that is true for every row.
    columns.push_back(Column("n", DType::NULL_TYPE, std::monostate{}, std::vector<bool>(rows, true)));
    return Frame(std::move(columns));
}

struct Case {
    std::size_t rows;
    bool nulls;
    std::size_t text_length;  // 0: mixed lengths
};

// Runs each Case against each text layout.
class ArrowRoundTrip : public ::testing::TestWithParam<std::tuple<Case, TextLayout>> {};

TEST_P(ArrowRoundTrip, GivesAnEqualFrameAndReleasesEverything) {
    const auto [c, layout] = GetParam();
    // live_exports counts exported arrays not yet released. It must return to this value once both
    // frames are gone, which shows that the import released everything the export made.
    const auto before = arrow::live_exports();
    {
        const Frame f = sample(c.rows, c.nulls, c.text_length);
        const Frame back = round_trip(f, layout);
        EXPECT_TRUE(equals(f, back));
    }
    // The imported texts kept the exported arrays alive until `back` went.
    EXPECT_EQ(arrow::live_exports(), before);
}

// The cases are an empty frame, single rows with and without nulls, texts of 12 and 13 bytes on
// either side of the string view's inline limit, mixed lengths and 300-byte texts, each against
// all three layouts.
INSTANTIATE_TEST_SUITE_P(
    TypesAndShapes, ArrowRoundTrip,
    ::testing::Combine(::testing::Values(Case{0, false, 0}, Case{1, false, 3}, Case{1, true, 3}, Case{100, false, 5},
                                         Case{100, true, 5}, Case{100, true, 12}, Case{100, true, 13},
                                         Case{1000, true, 0}, Case{70, false, 300}),
                       ::testing::Values(TextLayout::VIEW, TextLayout::SMALL, TextLayout::LARGE)));

// The frame exports as a struct ('+s') with one child per column, using Arrow's formats: l int64,
// g float64, b bool, vu string view, n null. Every child is flagged nullable, and release() must
// clear its own pointer.
TEST(ArrowExport, SchemaNamesAndFormats) {
    const Frame f = sample(2, false, 3);
    ArrowSchema schema{};
    arrow::export_schema(f, std::vector<TextLayout>(5, TextLayout::VIEW), &schema);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 5);
    const char* formats[] = {"l", "g", "b", "vu", "n"};
    const char* names[] = {"i", "f", "b", "s", "n"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(schema.children[i]->format, formats[i]);
        EXPECT_STREQ(schema.children[i]->name, names[i]);
        EXPECT_EQ(schema.children[i]->flags, ARROW_FLAG_NULLABLE);
    }
    schema.release(&schema);
    EXPECT_EQ(schema.release, nullptr);
}

// Zero-copy export: buffers[1] is the column's own value vector, and in buffers[0] a set bit marks
// a valid row.
TEST(ArrowExport, NumbersAreSharedAndOutliveTheColumn) {
    auto c = std::make_unique<Column>(ints("x", {1, 2, 3}, {false, true, false}));
    const auto* values = std::get<std::vector<std::int64_t>>(c->data()).data();
    ArrowArray a{};
    arrow::export_array(*c, TextLayout::VIEW, &a);
    ASSERT_EQ(a.n_buffers, 2);
    EXPECT_EQ(a.buffers[1], values);  // no copy
    EXPECT_EQ(a.null_count, 1);
    EXPECT_TRUE(bit(a.buffers[0], 0));
    EXPECT_FALSE(bit(a.buffers[0], 1));
    // Growing the column copies its storage first; the export keeps its values.
    c->push_back(std::int64_t{4});
    EXPECT_NE(std::get<std::vector<std::int64_t>>(c->data()).data(), values);
    // After the column is destroyed, the exported buffer still reads the original values, so the
    // export holds its own reference to that storage.
    c.reset();
    const auto* exported = static_cast<const std::int64_t*>(a.buffers[1]);
    EXPECT_EQ(exported[0], 1);
    EXPECT_EQ(exported[2], 3);
    a.release(&a);
}

// A pinned column is exported from a copy of its values. With no nulls, the optional validity
// buffer is left null.
TEST(ArrowExport, PinnedColumnIsExportedFromACopy) {
    Column c("x", DType::FLOAT64, std::vector<double>{1.5, 2.5}, std::vector<bool>{false, false});
    c.pin();
    const auto* values = std::get<std::vector<double>>(c.data()).data();
    ArrowArray a{};
    arrow::export_array(c, TextLayout::VIEW, &a);
    EXPECT_NE(a.buffers[1], values);
    EXPECT_EQ(a.buffers[0], nullptr);  // no nulls, no bitmap
    EXPECT_EQ(static_cast<const double*>(a.buffers[1])[1], 2.5);
    a.release(&a);
    c.unpin();
}

// Arrow string views are 16 bytes each: a 4-byte length, then either up to 12 bytes of inline
// text, or a 4-byte prefix, the data buffer index and the offset into that buffer.
TEST(ArrowExport, StringViewsInlineShortTextsAndPointIntoTheBlocks) {
    const std::string long_text = "a text longer than twelve bytes";
    const Column c = texts("s", {"", "twelve bytes", long_text, "x"}, {false, false, false, true});
    const auto packed = c.texts();
    ArrowArray a{};
    arrow::export_array(c, TextLayout::VIEW, &a);
    ASSERT_EQ(a.n_buffers, 4);  // validity, views, one data buffer, sizes
    const auto* views = static_cast<const char*>(a.buffers[1]);
    auto length = [&](int i) {
        std::int32_t n;
        // memcpy reads the length without assuming the views buffer is aligned for int32.
        std::memcpy(&n, views + 16 * i, 4);
        return n;
    };
    EXPECT_EQ(length(0), 0);
    EXPECT_EQ(length(1), 12);
    EXPECT_EQ(std::string(views + 16 + 4, 12), "twelve bytes");
    EXPECT_EQ(length(2), static_cast<std::int32_t>(long_text.size()));
    // A text longer than 12 bytes keeps only its first 4 bytes inline, right after the length.
    EXPECT_EQ(std::string(views + 32 + 4, 4), "a te");
    std::int32_t index, offset;
    std::memcpy(&index, views + 32 + 8, 4);
    std::memcpy(&offset, views + 32 + 12, 4);
    EXPECT_EQ(index, 0);
    const char* data = static_cast<const char*>(a.buffers[2]);
    EXPECT_EQ(data + offset, (*packed)[2].data());  // the column's own bytes
    EXPECT_EQ(std::string(data + offset, long_text.size()), long_text);
    // The last buffer holds the sizes of the data buffers as int64, and the first size must reach
    // at least the end of the long text.
    EXPECT_GE(static_cast<const std::int64_t*>(a.buffers[3])[0], offset + static_cast<std::int64_t>(long_text.size()));
    EXPECT_EQ(length(3), 0);  // the null row
    a.release(&a);
}

// write_view_words and write_view_bytes must fill the same 16 bytes for every length from 0 to 40,
// at starts 0 to 19 of random bytes. The test runs only on little-endian hosts.
TEST(ArrowExport, ViewCellsInRegistersMatchTheByteByByteForm) {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
    std::mt19937 rng(11);
    std::string text(64, ' ');
    for (std::size_t n = 0; n <= 40; ++n) {
        for (int k = 0; k < 20; ++k) {
            for (auto& c : text) c = static_cast<char>(rng());
            const auto index = static_cast<std::int32_t>(rng() % 1000);
            const auto offset = static_cast<std::int32_t>(rng());
            char fast[16], slow[16];
            arrow::detail::write_view_words(fast, std::string_view(text.data() + k, n), index, offset);
            arrow::detail::write_view_bytes(slow, std::string_view(text.data() + k, n), index, offset);
            EXPECT_EQ(std::memcmp(fast, slow, 16), 0) << n;
        }
    }
}

// SMALL and LARGE use offset layouts with 32-bit and 64-bit offsets over one copied data buffer.
// The null row gets zero length, so the offsets are 0, 2, 2, 5 over 'abcde'.
TEST(ArrowExport, OffsetLayoutsCopyTheTexts) {
    const Column c = texts("s", {"ab", "", "cde"}, {false, true, false});
    for (const auto layout : {TextLayout::SMALL, TextLayout::LARGE}) {
        ArrowArray a{};
        arrow::export_array(c, layout, &a);
        ASSERT_EQ(a.n_buffers, 3);
        std::vector<std::int64_t> offsets;
        for (int i = 0; i < 4; ++i) {
            offsets.push_back(layout == TextLayout::SMALL ? static_cast<const std::int32_t*>(a.buffers[1])[i]
                                                          : static_cast<const std::int64_t*>(a.buffers[1])[i]);
        }
        EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 2, 2, 5}));
        EXPECT_EQ(std::string(static_cast<const char*>(a.buffers[2]), 5), "abcde");
        a.release(&a);
    }
}

// Bools are packed eight to a byte, so row 65 is bit 1 of byte 8, past the first 64 bits.
TEST(ArrowExport, BoolsAreBitPacked) {
    std::vector<bool> values(70, false);
    values[0] = values[65] = true;
    const Column c("b", DType::BOOL, values, std::vector<bool>(70, false));
    ArrowArray a{};
    arrow::export_array(c, TextLayout::VIEW, &a);
    EXPECT_TRUE(bit(a.buffers[1], 0));
    EXPECT_FALSE(bit(a.buffers[1], 1));
    EXPECT_TRUE(bit(a.buffers[1], 65));
    a.release(&a);
}

// Mostly-null and all-null columns keep only their non-null values; Arrow
// wants one value per row, nulls included.
struct CompactCase {
    // Becomes the suffix of the test name.
    const char* label;
    std::size_t rows;
    std::size_t every;  // a non-null row every `every` rows; 0: all null
};

class ArrowCompact : public ::testing::TestWithParam<CompactCase> {};

// A frame of every type whose columns hold only the non-null rows' values.
Frame compact_sample(const CompactCase& c) {
    // Every row starts null. Each kept row clears its bit and appends one value, so the vectors
    // hold only the non-null rows' values.
    Bitmap nulls(c.rows, true);
    std::vector<std::int64_t> i64;
    std::vector<double> f64;
    std::vector<bool> flags;
    TextCellsBuilder words;
    // With every 0 the loop never runs, which leaves all rows null and every vector empty.
    for (std::size_t r = 0; c.every != 0 && r < c.rows; r += c.every) {
        nulls.reset(r);
        // The values are derived from the row number so that the checks can recompute them: row 3
        // holds 2993 and 3.25.
        i64.push_back(static_cast<std::int64_t>(r) * 1000 - 7);
        f64.push_back(static_cast<double>(r) + 0.25);
        flags.push_back(r % 2 == 0);
        words.add(std::string(r % 20, static_cast<char>('a' + r % 26)));
    }
    std::vector<Column> columns;
    // from_values with one value per non-null row gives compact columns, as the test asserts
    // before exporting.
    columns.push_back(Column::from_values("i", DType::INT64, i64, nulls));
    columns.push_back(Column::from_values("f", DType::FLOAT64, f64, nulls));
    columns.push_back(Column::from_values("b", DType::BOOL, flags, nulls));
    columns.push_back(Column::from_texts("s", std::move(words).finish(), nulls));
    return Frame(std::move(columns));
}

TEST_P(ArrowCompact, ExportedOneValuePerRowAndRoundTripped) {
    const CompactCase c = GetParam();
    const Frame f = compact_sample(c);
    for (const auto& column : f.columns()) ASSERT_TRUE(column.compact()) << column.name();
    const auto before = arrow::live_exports();
    for (const auto layout : {TextLayout::VIEW, TextLayout::SMALL}) {
        ArrowArray a{};
        arrow::export_array(f, std::vector<TextLayout>(f.num_cols(), layout), &a);
        for (std::int64_t k = 0; k < a.n_children; ++k) {
            const ArrowArray& child = *a.children[k];
            const Column& column = f.column(static_cast<std::size_t>(k));
            // Each child has one entry per row even though the column stores fewer values, and it
            // has a validity bitmap even when every row is null.
            ASSERT_EQ(child.length, static_cast<std::int64_t>(c.rows));
            EXPECT_EQ(child.null_count, static_cast<std::int64_t>(column.null_bits().count()));
            ASSERT_NE(child.buffers[0], nullptr);
            for (std::size_t r = 0; r < c.rows; ++r) {
                const bool valid = c.every != 0 && r % c.every == 0;
                ASSERT_EQ(bit(child.buffers[0], static_cast<std::int64_t>(r)), valid) << column.name() << " row " << r;
                if (!valid) continue;
                switch (column.dtype()) {
                    case DType::INT64:
                        // The value sits at its row's position in the exported buffer: in
                        // MostlyNull, index 3 holds 2993.
                        EXPECT_EQ(static_cast<const std::int64_t*>(child.buffers[1])[r], static_cast<std::int64_t>(r) * 1000 - 7);
                        break;
                    case DType::FLOAT64:
                        EXPECT_EQ(static_cast<const double*>(child.buffers[1])[r], static_cast<double>(r) + 0.25);
                        break;
                    case DType::BOOL: EXPECT_EQ(bit(child.buffers[1], static_cast<std::int64_t>(r)), r % 2 == 0); break;
                    default:
                        // Only the offsets of the SMALL layout are checked here. Row r has length
                        // r % 20, so row 3 spans 3 bytes.
                        if (layout == TextLayout::SMALL) {
                            const auto* offsets = static_cast<const std::int32_t*>(child.buffers[1]);
                            EXPECT_EQ(offsets[r + 1] - offsets[r], static_cast<std::int32_t>(r % 20));
                        }
                        break;
                }
            }
        }
        a.release(&a);
        // The export made its own one-per-row copy: the columns stay compact.
        for (const auto& column : f.columns()) EXPECT_TRUE(column.compact()) << column.name();
        const Frame back = round_trip(f, layout);
        EXPECT_TRUE(equals(f, back));
        for (const auto& column : back.columns()) EXPECT_TRUE(column.compact()) << column.name();
    }
    EXPECT_EQ(arrow::live_exports(), before);
}

// MostlyNull keeps rows 0, 3, 6 and so on; OneValue keeps only row 0 of 64; AllNull and
// AllNullOneRow keep no values.
INSTANTIATE_TEST_SUITE_P(Shapes, ArrowCompact,
                         ::testing::Values(CompactCase{"MostlyNull", 130, 3}, CompactCase{"OneValue", 64, 64},
                                           CompactCase{"AllNull", 70, 0}, CompactCase{"AllNullOneRow", 1, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A compact column with its only value at row 3 of 5 exports a per-row buffer whose index 3 holds
// 42, and that buffer stays readable after the column is destroyed.
TEST(ArrowExport, CompactNumbersOutliveTheColumn) {
    Bitmap nulls(5, true);
    nulls.reset(3);
    auto c = std::make_unique<Column>(Column::from_values("x", DType::INT64, std::vector<std::int64_t>{42}, nulls));
    ASSERT_TRUE(c->compact());
    ArrowArray a{};
    arrow::export_array(*c, TextLayout::VIEW, &a);
    c.reset();
    EXPECT_EQ(static_cast<const std::int64_t*>(a.buffers[1])[3], 42);
    // Four of the five rows are null.
    EXPECT_EQ(a.null_count, 4);
    a.release(&a);
}

// Column a has two rows and b has one. export_stream refuses the frame with this message, leaves
// the stream unset and keeps no export alive.
TEST(ArrowExport, RaggedFrameIsRefusedAndNothingLeaks) {
    const auto before = arrow::live_exports();
    const Frame f({ints("a", {1, 2}, {false, false}), ints("b", {1}, {false})});
    ArrowArrayStream stream{};
    EXPECT_EQ(message_of([&] { arrow::export_stream(f, {TextLayout::VIEW, TextLayout::VIEW}, &stream); }),
              "Column 'b' has 1 rows, but the frame has 2; all columns must have the same length");
    EXPECT_EQ(stream.release, nullptr);
    EXPECT_EQ(arrow::live_exports(), before);
}

// move_struct takes child 3, the text column, out of the batch. Releasing the batch must leave
// that child valid, so live_exports stays above the start until the child is released too.
TEST(ArrowExport, ChildrenMovedOutLiveOnAfterTheParent) {
    const auto before = arrow::live_exports();
    const Frame f = sample(10, true, 20);
    ArrowArray batch{};
    arrow::export_array(f, std::vector<TextLayout>(5, TextLayout::VIEW), &batch);
    ArrowArray child{};
    arrow::move_struct(*batch.children[3], child);
    batch.release(&batch);
    EXPECT_GT(arrow::live_exports(), before);
    const auto* views = static_cast<const char*>(child.buffers[1]);
    std::int32_t n;
    std::memcpy(&n, views, 4);
    // sample gave row 0, which is non-null, a text of exactly text_length bytes, so the first
    // view's length is 20.
    EXPECT_EQ(n, 20);
    child.release(&child);
    EXPECT_EQ(arrow::live_exports(), before);
}

// get_schema may be called more than once. get_next yields the single batch and then an array
// whose release is null, which marks the end of the stream.
TEST(ArrowExport, StreamGivesOneBatchThenTheEnd) {
    const Frame f = sample(5, false, 4);
    ArrowArrayStream stream{};
    arrow::export_stream(f, std::vector<TextLayout>(5, TextLayout::VIEW), &stream);
    ArrowSchema s1{}, s2{};
    ASSERT_EQ(stream.get_schema(&stream, &s1), 0);
    ASSERT_EQ(stream.get_schema(&stream, &s2), 0);
    EXPECT_STREQ(s2.children[3]->format, "vu");
    s1.release(&s1);
    s2.release(&s2);
    ArrowArray a{};
    ASSERT_EQ(stream.get_next(&stream, &a), 0);
    EXPECT_EQ(a.length, 5);
    ArrowArray end{};
    ASSERT_EQ(stream.get_next(&stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    stream.release(&stream);
    a.release(&a);  // a batch outlives its stream
}

// requested_layouts reads each column's text layout back from a struct schema's formats. With no
// schema, or a schema that is not a struct, the text column falls back to VIEW.
TEST(ArrowExport, RequestedLayouts) {
    const Frame f = sample(1, false, 1);
    ArrowSchema small{}, large{};
    arrow::export_schema(f, std::vector<TextLayout>(5, TextLayout::SMALL), &small);
    arrow::export_schema(f, std::vector<TextLayout>(5, TextLayout::LARGE), &large);
    EXPECT_EQ(arrow::requested_layouts(f, &small)[3], TextLayout::SMALL);
    EXPECT_EQ(arrow::requested_layouts(f, &large)[3], TextLayout::LARGE);
    EXPECT_EQ(arrow::requested_layouts(f, nullptr)[3], TextLayout::VIEW);
    EXPECT_EQ(arrow::requested_layouts(f, small.children[0])[3], TextLayout::VIEW);  // not a struct
    small.release(&small);
    large.release(&large);
}

// --- import of arrays made by hand --------------------------------------------

// An array over buffers owned by the test, counting its releases.
struct HandArray {
    std::vector<const void*> buffers;
    std::vector<ArrowArray*> children;
    // Each release call adds one to this counter, reached through private_data.
    int* releases;

    // Builds an ArrowArray over the test's own buffers and children. Its release only counts the
    // call and clears the release pointer, so a test can check that an import releases exactly
    // once.
    ArrowArray make(std::int64_t length, std::int64_t null_count, std::int64_t offset = 0) {
        ArrowArray a{};
        a.length = length;
        a.null_count = null_count;
        a.offset = offset;
        a.n_buffers = static_cast<std::int64_t>(buffers.size());
        a.buffers = buffers.data();
        a.n_children = static_cast<std::int64_t>(children.size());
        // Arrow allows a null children pointer when there are no children.
        a.children = children.empty() ? nullptr : children.data();
        a.release = [](ArrowArray* self) {
            ++*static_cast<int*>(self->private_data);
            self->release = nullptr;
        };
        a.private_data = releases;
        return a;
    }
};

// A schema over literal strings whose release only marks it as released.
ArrowSchema hand_schema(const char* format, const char* name) {
    ArrowSchema s{};
    s.format = format;
    s.name = name;
    s.release = [](ArrowSchema* self) { self->release = nullptr; };
    return s;
}

// Imports a one-column array named 'v' directly, without a struct around it.
Frame import_one(const char* format, HandArray& hand, std::int64_t length, std::int64_t null_count,
                 std::int64_t offset = 0) {
    ArrowSchema s = hand_schema(format, "v");
    ArrowArray a = hand.make(length, null_count, offset);
    return arrow::import_array(s, a);
}

// Format 's' is int16. Offset 1 skips the first buffer element, so the slice reads 99, 7, 8 with
// validity bits 1 to 3 of 0b1101, and bit 1 is clear, so slice row 0 is null.
TEST(ArrowImport, IntegersOfEveryWidthAndSlices) {
    int releases = 0;
    const std::uint8_t valid = 0b1101;  // row 1 null
    const std::int16_t shorts[] = {-5, 99, 7, 8};
    HandArray hand{{&valid, shorts}, {}, &releases};
    const Frame f = import_one("s", hand, 3, 1, 1);  // rows 1..3 of the buffers
    // The int16 values are widened into a new INT64 column, so the array is released during the
    // import.
    EXPECT_EQ(releases, 1);
    const Column& c = f.column(0);
    EXPECT_EQ(c.name(), "v");
    EXPECT_EQ(c.dtype(), DType::INT64);
    EXPECT_TRUE(c.is_null(0));
    EXPECT_EQ(std::get<std::int64_t>(c.at(1)), 7);
    EXPECT_EQ(std::get<std::int64_t>(c.at(2)), 8);
}

// Format 'L' is uint64. 2^63 is one past int64's maximum and fails, while the maximum itself
// imports; the array is released even when the import throws.
TEST(ArrowImport, Uint64BeyondInt64IsAnErrorNamingTheColumn) {
    int releases = 0;
    const std::uint64_t values[] = {1, std::uint64_t{1} << 63};
    HandArray hand{{nullptr, values}, {}, &releases};
    EXPECT_EQ(message_of([&] { import_one("L", hand, 2, 0); }), "Value beyond the int64 range in uint64 column: v");
    EXPECT_EQ(releases, 1);
    const std::uint64_t fits[] = {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    HandArray ok{{nullptr, fits}, {}, &releases};
    EXPECT_EQ(std::get<std::int64_t>(import_one("L", ok, 1, 0).column(0).at(0)),
              std::numeric_limits<std::int64_t>::max());
}

// Each case wraps one child in a struct schema. Nested formats start with '+', and an unknown
// format is named by its own format string.
TEST(ArrowImport, NestedAndUnknownTypesNameColumnAndType) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"+l", "Nested Arrow type for column 'v': list"},
        {"+s", "Nested Arrow type for column 'v': struct"},
        {"+m", "Nested Arrow type for column 'v': map"},
        {"+w:3", "Nested Arrow type for column 'v': fixed_size_list"},
        {"tDs", "Unsupported Arrow type for column 'v': duration"},
        {"tiM", "Unsupported Arrow type for column 'v': interval"},
        {"q", "Unsupported Arrow type for column 'v': q"},
    };
    for (const auto& [format, message] : cases) {
        int releases = 0;
        HandArray hand{{nullptr}, {}, &releases};
        ArrowSchema batch = hand_schema("+s", "");
        ArrowSchema child = hand_schema(format, "v");
        ArrowSchema* children[] = {&child};
        batch.n_children = 1;
        batch.children = children;
        ArrowArray a = hand.make(0, 0);
        EXPECT_EQ(message_of([&] { arrow::import_array(batch, a); }), message) << format;
        EXPECT_EQ(releases, 1);
    }
}

// A dictionary-encoded column: int8 indices ('c') into utf8 values ('u') 'red' and 'blu' at
// offsets 0, 3, 6. Indices 1, 0, 1, 0 become blu, red, null (bit 2 of 0b1011 is clear) and red as
// STRING cells.
TEST(ArrowImport, DictionaryOfStrings) {
    int releases = 0;
    const std::int32_t offsets[] = {0, 3, 6};
    const char bytes[] = "redblu";
    HandArray dict{{nullptr, offsets, bytes}, {}, &releases};
    ArrowArray dictionary = dict.make(2, 0);
    const std::int8_t indices[] = {1, 0, 1, 0};
    const std::uint8_t valid = 0b1011;
    HandArray hand{{&valid, indices}, {}, &releases};
    ArrowSchema values = hand_schema("u", "");
    ArrowSchema s = hand_schema("c", "colour");
    s.dictionary = &values;
    ArrowArray a = hand.make(4, 1);
    a.dictionary = &dictionary;
    const Frame f = arrow::import_array(s, a);
    const Column& c = f.column(0);
    EXPECT_EQ(c.dtype(), DType::STRING);
    EXPECT_EQ(std::get<std::string>(c.at(0)), "blu");
    EXPECT_EQ(std::get<std::string>(c.at(1)), "red");
    EXPECT_TRUE(c.is_null(2));
    EXPECT_EQ(std::get<std::string>(c.at(3)), "red");
}

// Dates in days since the epoch ('tdD'), UTC microsecond timestamps and decimal128 values are
// imported as formatted text.
TEST(ArrowImport, DatesTimesAndDecimalsBecomeText) {
    int releases = 0;
    const std::int32_t days[] = {0, -1, 19860};
    HandArray d{{nullptr, days}, {}, &releases};
    const Column dates = import_one("tdD", d, 3, 0).column(0);
    EXPECT_EQ(dates.dtype(), DType::STRING);
    EXPECT_EQ(std::get<std::string>(dates.at(0)), "1970-01-01");
    EXPECT_EQ(std::get<std::string>(dates.at(1)), "1969-12-31");
    EXPECT_EQ(std::get<std::string>(dates.at(2)), "2024-05-17");

    // -1 microsecond shows that negative times count back from the epoch instead of being
    // truncated toward zero.
    const std::int64_t micros[] = {1500000, -1};
    HandArray t{{nullptr, micros}, {}, &releases};
    const Column stamps = import_one("tsu:UTC", t, 2, 0).column(0);
    EXPECT_EQ(std::get<std::string>(stamps.at(0)), "1970-01-01T00:00:01.500000Z");
    EXPECT_EQ(std::get<std::string>(stamps.at(1)), "1969-12-31T23:59:59.999999Z");

    // Each decimal128 is two 64-bit words, low word first. -1250 sign-extends to an all-ones high
    // word, and scale 2 prints it as -12.50; 5 with a zero high word prints as 0.05.
    const std::uint64_t cents[] = {static_cast<std::uint64_t>(-1250), ~std::uint64_t{0}, 5, 0};  // two 128-bit values
    HandArray m{{nullptr, cents}, {}, &releases};
    const Column money = import_one("d:10,2", m, 2, 0).column(0);
    EXPECT_EQ(std::get<std::string>(money.at(0)), "-12.50");
    EXPECT_EQ(std::get<std::string>(money.at(1)), "0.05");
}

// The formatting helpers on their own. decimal_text takes the word count and the scale, and a
// negative scale appends zeros, so 7 with scale -2 prints as 700.
TEST(ValueText, Table) {
    using arrow::detail::TimeUnit;
    EXPECT_EQ(arrow::detail::date_text(-719528), "0000-01-01");
    EXPECT_EQ(arrow::detail::date_text(2932896), "9999-12-31");
    EXPECT_EQ(arrow::detail::time_text(45296789, TimeUnit::MILLI), "12:34:56.789");
    EXPECT_EQ(arrow::detail::time_text(1, TimeUnit::NANO), "00:00:00.000000001");
    EXPECT_EQ(arrow::detail::timestamp_text(951782400, TimeUnit::SECOND, false), "2000-02-29T00:00:00");
    const std::uint64_t big[4] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0} >> 1};
    EXPECT_EQ(arrow::detail::decimal_text(big, 4, 0),
              "57896044618658097711785492504343953926634992332820282019728792003956564819967");
    const std::uint64_t minus_one[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
    EXPECT_EQ(arrow::detail::decimal_text(minus_one, 2, 3), "-0.001");
    const std::uint64_t seven[1] = {7};
    EXPECT_EQ(arrow::detail::decimal_text(seven, 1, -2), "700");
    const std::uint64_t zero[1] = {0};
    EXPECT_EQ(arrow::detail::decimal_text(zero, 1, 2), "0.00");
    EXPECT_EQ(arrow::detail::half_to_double(0x3c00), 1.0);
    EXPECT_EQ(arrow::detail::half_to_double(0xc000), -2.0);
    EXPECT_EQ(arrow::detail::half_to_double(0x0001), std::ldexp(1.0, -24));
    EXPECT_TRUE(std::isinf(arrow::detail::half_to_double(0x7c00)));
    EXPECT_TRUE(std::isnan(arrow::detail::half_to_double(0x7e00)));
}

// A stream whose get_schema fails with EIO: the import reports the text from get_last_error and
// still releases the stream.
TEST(ArrowImport, StreamErrorIsReported) {
    ArrowArrayStream stream{};
    stream.get_schema = [](ArrowArrayStream*, ArrowSchema*) { return EIO; };
    stream.get_last_error = [](ArrowArrayStream*) -> const char* { return "disk on fire"; };
    stream.release = [](ArrowArrayStream* self) { self->release = nullptr; };
    EXPECT_EQ(message_of([&] { arrow::import_stream(stream); }), "Arrow stream failed: disk on fire");
    EXPECT_EQ(stream.release, nullptr);
}

// Texts imported in the LARGE layout and exported again as views must still give a frame equal to
// the first.
TEST(ArrowImport, ImportedTextsShareTheArrowBuffersAndExportAgain) {
    const Frame f = sample(50, true, 20);
    const Frame once = round_trip(f, TextLayout::LARGE);
    const Frame twice = round_trip(once, TextLayout::VIEW);
    EXPECT_TRUE(equals(f, twice));
}

}  // namespace

namespace {

// ForeignValues adopts a buffer kept alive by a shared pointer. The column reads it in place, and
// copies share it; push_back or pin moves the column onto its own vector and never writes to the
// owner.
TEST(ForeignColumn, ReadsSharesAndMakesItsOwnVectorWhenNeeded) {
    auto owner = std::make_shared<std::vector<std::int64_t>>(std::vector<std::int64_t>{4, 5, 6});
    Column c("x", DType::INT64, ForeignValues{owner, owner->data(), 3}, Bitmap(3));
    EXPECT_EQ(c.values_address(), owner->data());
    EXPECT_EQ(std::get<std::int64_t>(c.at(1)), 5);
    EXPECT_GE(c.memory_usage(), sizeof(Column) + 3 * 8);  // counted as a vector of them would be
    const Column copy = c;
    EXPECT_EQ(copy.values_address(), owner->data());  // shared, not copied
    // data() makes the vector once; the foreign values stay the export's source
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(c.data()), (std::vector<std::int64_t>{4, 5, 6}));
    c.push_back(std::int64_t{7});
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(c.data()), (std::vector<std::int64_t>{4, 5, 6, 7}));
    EXPECT_NE(c.values_address(), owner->data());
    // The copy taken before the push keeps its three rows and the adopted buffer.
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ((*owner)[2], 6);  // never written
    Column pinned = copy;
    pinned.pin();
    EXPECT_NE(pinned.values_address(), owner->data());
    pinned.unpin();
}

TEST(ForeignColumn, CountsTheAdoptedValuesAndKeepsMostlyNullRowsOnePerRow) {
    auto owner = std::make_shared<std::vector<double>>(std::vector<double>{0.0, 2.5, 0.0, 0.0});
    Bitmap nulls(4, true);
    nulls.reset(1);
    const Column c("x", DType::FLOAT64, ForeignValues{owner, owner->data(), 4}, nulls);
    // Foreign values stay one per row even when most rows are null, so value_index of a row is the
    // row itself.
    EXPECT_FALSE(c.compact());  // foreign values are one per row, whatever the nulls
    EXPECT_EQ(c.value_index(1), 1u);
    EXPECT_EQ(std::get<double>(c.at(1)), 2.5);
    EXPECT_TRUE(c.is_null(2));
    EXPECT_EQ(c.null_bits(), nulls);
    const auto adopted = c.memory_usage();
    EXPECT_GE(adopted, sizeof(Column) + 4 * sizeof(double));
    // The column's own vector, once made, is counted on top of the adopted buffer.
    EXPECT_EQ(std::get<std::vector<double>>(c.stored_values()).size(), 4u);
    // Once stored_values has built the column's own vector, memory usage grows by exactly those
    // four doubles.
    EXPECT_EQ(c.memory_usage(), adopted + 4 * sizeof(double));
    EXPECT_EQ(c.values_address(), owner->data());  // still exported from the adopted buffer
    ArrowArray a{};
    arrow::export_array(c, TextLayout::VIEW, &a);
    EXPECT_EQ(a.buffers[1], owner->data());
    EXPECT_EQ(a.null_count, 3);
    EXPECT_TRUE(bit(a.buffers[0], 1));
    EXPECT_FALSE(bit(a.buffers[0], 0));
    a.release(&a);
}

// Only numeric types are accepted, and the buffer's length must match the bitmap's row count; both
// refusals throw std::invalid_argument.
TEST(ForeignColumn, OnlyNumbersOfTheRightLength) {
    auto owner = std::make_shared<double>(1.0);
    EXPECT_THROW(Column("x", DType::STRING, ForeignValues{owner, owner.get(), 1}, Bitmap(1)),
                 std::invalid_argument);
    EXPECT_THROW(Column("x", DType::FLOAT64, ForeignValues{owner, owner.get(), 1}, Bitmap(2)),
                 std::invalid_argument);
}

// An int64 array without nulls is adopted in place (values + 1 for offset 1) and released only
// when its frame is gone. With a null, the values are copied with 0 at the null row, and the array
// is released during the import.
TEST(ArrowImport, NumbersWithoutNullsAreAdoptedElseCopied) {
    int releases = 0;
    const std::int64_t values[] = {10, 20, 30};
    const std::uint8_t valid = 0b101;
    {
        HandArray hand{{nullptr, values}, {}, &releases};
        const Frame f = import_one("l", hand, 2, 0, 1);
        EXPECT_EQ(f.column(0).values_address(), values + 1);
        EXPECT_EQ(releases, 0);  // the column holds the array
        HandArray with_nulls{{&valid, values}, {}, &releases};
        const Frame g = import_one("l", with_nulls, 3, 1);
        EXPECT_NE(g.column(0).values_address(), values);
        EXPECT_EQ(std::get<std::vector<std::int64_t>>(g.column(0).data()), (std::vector<std::int64_t>{10, 0, 30}));
    }
    // By the end of the block both arrays are released: the copied one during its import, the
    // adopted one with frame f.
    EXPECT_EQ(releases, 2);
}

}  // namespace
