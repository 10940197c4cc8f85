// Mostly-null columns keep the values of their non-null rows only. They must
// read, copy, grow and clean exactly like columns of one value per row, and
// cost about a bit per null row.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "test_clean_support.hpp"
#include "tolvi/large_blocks.hpp"
#include "tolvi/csv_reader.hpp"

namespace {

using namespace clean_test;
using test_support::TempCsv;

using NullAt = std::function<bool(std::size_t)>;

// One case: a label, a row count, and which rows are null.
struct Shape {
    const char* name;
    std::size_t rows;
    NullAt null_at;
};

// Seven null patterns crossed with seven row counts give 49 cases, from no rows up to 1500.
// "word_ends_present" leaves only rows 0 and 63 of each 64-row word present. "all_but_one" leaves
// only row 40, so with 40 rows or fewer it is all null.
std::vector<Shape> shapes() {
    const std::vector<std::pair<const char*, NullAt>> patterns = {
        {"all", [](std::size_t) { return true; }},
        {"all_but_one", [](std::size_t r) { return r != 40; }},
        {"nine_in_ten", [](std::size_t r) { return r % 10 != 3; }},
        {"word_ends_present", [](std::size_t r) { return r % 64 != 0 && r % 64 != 63; }},
        {"half", [](std::size_t r) { return r % 2 == 0; }},
        {"third", [](std::size_t r) { return r % 3 == 1; }},
        {"none", [](std::size_t) { return false; }},
    };
    std::vector<Shape> out;
    for (std::size_t rows : {0u, 1u, 63u, 64u, 65u, 200u, 1500u}) {
        for (const auto& [name, null_at] : patterns) out.push_back({name, rows, null_at});
    }
    return out;
}

// A fixed value for row r of each type; the default branch covers BOOL.
CellValue value_for(DType dtype, std::size_t r) {
    switch (dtype) {
        // Texts on every third row exceed fifteen bytes and carry the row number, so they differ;
        // the rest are zero to three 'x'.
        case DType::STRING: return r % 3 == 0 ? std::string("a text longer than fifteen bytes ") + std::to_string(r) : std::string(r % 4, 'x');
        // Row 0 gives -7 and row 5 gives 8, so negatives and positives both appear.
        case DType::INT64: return static_cast<std::int64_t>(r * 3) - 7;
        // Rows 0, 11, 22 and so on give -0.0.
        case DType::FLOAT64: return r % 11 == 0 ? -0.0 : static_cast<double>(r) * 0.5 - 1.0;
        default: return r % 3 == 0;
    }
}

// One value per row, appended cell by cell.
Column plain_column(DType dtype, const Shape& shape) {
    Column c("c", dtype);
    for (std::size_t r = 0; r < shape.rows; ++r) c.push_back(shape.null_at(r) ? CellValue{} : value_for(dtype, r));
    return c;
}

// The same cells through the library's builder, from one value per row or
// from the non-null rows' values only.
Column built_column(const Column& plain, bool present_only) {
    // The mask, true at null rows, becomes the Bitmap the builder takes.
    const Bitmap nulls(plain.null_mask());
    return std::visit(
        [&](const auto& values) -> Column {
            using S = std::decay_t<decltype(values)>;
            // The null type has no values, so it is passed as it is.
            if constexpr (std::is_same_v<S, std::monostate>) {
                return Column::from_values(plain.name(), plain.dtype(), values, nulls);
            } else {
                S out;
                for (std::size_t r = 0; r < values.size(); ++r) {
                    // With present_only, values under set bits are skipped: values {a, b, c} with
                    // nulls {false, true, false} become {a, c}.
                    if (!present_only || !nulls.test(r)) out.push_back(values[r]);
                }
                return Column::from_values(plain.name(), plain.dtype(), std::move(out), nulls);
            }
        },
        plain.data());
}

// The dump plus, for text columns, every text that texts() lists followed by '|', so the text view
// has to match too.
std::string show(const Column& c) {
    std::string out = dump(c);
    if (c.dtype() == DType::STRING) {
        const auto texts = c.texts();
        for (const auto text : texts->cells()) out.append(text).push_back('|');
    }
    return out;
}

class CompactShapes : public ::testing::TestWithParam<std::tuple<DType, Shape>> {
protected:
    DType dtype() const { return std::get<0>(GetParam()); }
    const Shape& shape() const { return std::get<1>(GetParam()); }
};

TEST_P(CompactShapes, ReadLikeOneValuePerRow) {
    const Column plain = plain_column(dtype(), shape());
    const std::size_t nulls = Bitmap(plain.null_mask()).count();
    for (const bool present_only : {false, true}) {
        SCOPED_TRACE(present_only ? "from present values" : "from one value per row");
        const Column c = built_column(plain, present_only);
        // The compact form is expected exactly when nulls are more than half the rows, 2 * nulls >
        // rows. With 200 rows, "half" has 100 nulls and keeps one value per row, while
        // "nine_in_ten" has 180 and goes compact. Zero rows never do.
        EXPECT_EQ(c.compact(), 2 * nulls > shape().rows);
        EXPECT_EQ(c.size(), plain.size());
        EXPECT_EQ(cells_of(c), cells_of(plain));
        EXPECT_EQ(show(c), show(plain));
        // A copy of c must read the same.
        EXPECT_EQ(show(Column(c)), show(plain));
        if (c.compact()) {
            // In the compact form, the k-th non-null row reads stored value k, and the store holds
            // exactly one value per non-null row.
            std::size_t k = 0;
            for (std::size_t r = 0; r < c.size(); ++r) {
                if (!c.is_null(r)) ASSERT_EQ(c.value_index(r), k++) << r;
            }
            const std::size_t stored = c.dtype() == DType::STRING
                                           ? c.stored_texts()->size()
                                           : std::visit([](const auto& v) -> std::size_t {
                                                 if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) return 0;
                                                 else return v.size();
                                             }, c.stored_values());
            EXPECT_EQ(stored, k);
        }
    }
}

TEST_P(CompactShapes, AppendsLeaveCopiesAlone) {
    const Column plain = plain_column(dtype(), shape());
    Column model = plain;
    Column alone = built_column(plain, true);
    // The reference is taken before the appends, and the appends must keep it equal to the model's
    // mask.
    const auto& flags = alone.null_mask();  // made before the appends, kept up to date by them
    Column shared = built_column(plain, true);
    const Column copy = shared;
    // Each target gains a value row, at index rows, and then a null row.
    for (Column* target : {&alone, &shared, &model}) {
        target->push_back(value_for(dtype(), shape().rows));
        target->push_null();
    }
    // After the appends, alone is expected in one-value-per-row form.
    EXPECT_FALSE(alone.compact());
    EXPECT_EQ(show(alone), show(model));
    EXPECT_EQ(flags, model.null_mask());
    EXPECT_EQ(show(shared), show(model));
    // The earlier copy of shared must not see the appends.
    EXPECT_EQ(show(copy), show(plain));
}

// Values exported for writing in place are one per row, for every shape.
TEST(CompactColumns, PinnedValuesAreWrittenInPlace) {
    for (const Shape& shape : shapes()) {
        // Zero rows are skipped, since there is no last value to overwrite.
        if (shape.rows == 0) continue;
        SCOPED_TRACE(::testing::Message() << shape.name << " " << shape.rows);
        const Column plain = plain_column(DType::INT64, shape);
        Column c = built_column(plain, true);
        const Column copy = c;
        // Pinning is expected to leave the column in one-value-per-row form, so the exported
        // vector lines up with the rows and its last slot belongs to the last row.
        c.pin();
        EXPECT_FALSE(c.compact());
        auto& values = const_cast<std::vector<std::int64_t>&>(std::get<std::vector<std::int64_t>>(c.data()));
        values.back() = 99;
        const std::size_t last = c.size() - 1;
        // If the last row is null, the write lands in a placeholder and the row still reads as
        // null.
        EXPECT_EQ(c.at(last), c.is_null(last) ? CellValue{} : CellValue(std::int64_t{99}));
        EXPECT_EQ(show(copy), show(plain));
        c.unpin();
    }
}

// Names join the dtype, label and rows, e.g. int64_half_200.
INSTANTIATE_TEST_SUITE_P(Table, CompactShapes,
                         ::testing::Combine(::testing::Values(DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL),
                                            ::testing::ValuesIn(shapes())),
                         [](const auto& info) {
                             const Shape& s = std::get<1>(info.param);
                             return dtype_to_string(std::get<0>(info.param)) + "_" + s.name + "_" + std::to_string(s.rows);
                         });

TEST(CompactColumns, LengthsOtherThanRowsOrPresentRowsAreRejected) {
    const char* const message = "Column data length does not match null mask length";
    // Four rows, with only row 1 present.
    const Bitmap nulls(std::vector<bool>{true, false, true, true});
    // Two values fit neither four rows nor one present row.
    EXPECT_EQ(message_of([&] { Column::from_values("i", DType::INT64, std::vector<std::int64_t>{1, 2}, nulls); }), message);
    EXPECT_EQ(message_of([&] { Column::from_texts("s", TextCells(TextViews(3), {}), nulls); }), message);
    // One value for one present row lands at row 1.
    EXPECT_EQ(Column::from_values("i", DType::INT64, std::vector<std::int64_t>{5}, nulls).at(1), CellValue(std::int64_t{5}));
}

// A null row costs its bit; what data() makes is counted once made.
TEST(CompactColumns, AllNullColumnCostsABitPerRow) {
    // With 1,000,000 rows all null, the mask is 125,000 bytes. The column may cost less than 256
    // bytes more than that plus the fixed part.
    const std::size_t rows = 1'000'000;
    const std::uint64_t fixed = Column("c", DType::NULL_TYPE).memory_usage();
    const Column texts = Column::from_texts("c", TextCells(), Bitmap(rows, true));
    const Column ints = Column::from_values("c", DType::INT64, std::vector<std::int64_t>{}, Bitmap(rows, true));
    for (const Column* c : {&texts, &ints}) {
        EXPECT_TRUE(c->compact());
        EXPECT_GE(c->memory_usage(), fixed + rows / 8);
        EXPECT_LT(c->memory_usage(), fixed + rows / 8 + 256);
    }
    const auto before = ints.memory_usage();
    // data() builds one int64 per row, with zeros at nulls, and those 8,000,000 bytes are counted
    // from then on.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(ints.data()), std::vector<std::int64_t>(rows, 0));
    EXPECT_EQ(ints.memory_usage(), before + rows * 8);
    EXPECT_EQ(texts.at(rows - 1), CellValue{});
}

// ---- Every cleaning operation gives the same frame for either form -------

struct RandomTable {
    // Column names with their dtypes, and the cells of each column.
    std::vector<std::pair<std::string, DType>> columns;
    std::vector<Cells> cells;
};

RandomTable random_table(std::mt19937_64& rng) {
    static const char* const kTexts[] = {" a ", "B", "b c", "", "x\t", "hello-world", "12", "3.5", "TRUE", "abc"};
    // Each column draws its own null density, from none to all, with values on both sides of one
    // half.
    const double densities[] = {0.0, 0.3, 0.55, 0.8, 0.97, 1.0};
    // 0 to 299 rows, so empty tables occur.
    const std::size_t rows = rng() % 300;
    RandomTable t;
    t.columns = {{"s", DType::STRING}, {"i", DType::INT64}, {"f", DType::FLOAT64},
                 {"b", DType::BOOL},   {"t", DType::STRING}, {"n", DType::NULL_TYPE}};
    for (const auto& [name, dtype] : t.columns) {
        std::bernoulli_distribution null(densities[rng() % std::size(densities)]);
        Cells cells;
        for (std::size_t r = 0; r < rows; ++r) {
            if (dtype == DType::NULL_TYPE || null(rng)) {
                cells.push_back(N);
                continue;
            }
            switch (dtype) {
                case DType::STRING: cells.push_back(S(kTexts[rng() % std::size(kTexts)])); break;
                // Ints in -1..2, a few texts, and floats that include both zeros and 1e300 make
                // duplicates common and conversions varied.
                case DType::INT64: cells.push_back(I(static_cast<std::int64_t>(rng() % 4) - 1)); break;
                case DType::FLOAT64: cells.push_back(D(std::vector<double>{0.5, -0.0, 0.0, 1e300}[rng() % 4])); break;
                default: cells.push_back(B(rng() % 2 == 0)); break;
            }
        }
        t.cells.push_back(std::move(cells));
    }
    return t;
}

Frame plain_frame(const RandomTable& t) {
    std::vector<Column> columns;
    for (std::size_t c = 0; c < t.columns.size(); ++c) columns.push_back(col(t.columns[c].first, t.columns[c].second, t.cells[c]));
    return Frame(std::move(columns));
}

Frame built_frame(const Frame& plain) {
    std::vector<Column> columns;
    for (const Column& c : plain.columns()) {
        // NULL_TYPE columns have no values to select, so they go through from_values with
        // monostate. The others keep only their present values.
        columns.push_back(c.dtype() == DType::NULL_TYPE
                              ? Column::from_values(c.name(), c.dtype(), std::monostate{}, Bitmap(c.null_mask()))
                              : built_column(c, true));
    }
    return Frame(std::move(columns));
}

// The result, or the error's message.
std::string outcome(const std::function<Frame(const Frame&)>& op, const Frame& frame) {
    // Error text is compared too, so both forms must fail the same way.
    try {
        return dump(op(frame));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(CompactColumns, CleaningGivesTheSameFrameForEitherForm) {
    const std::vector<std::pair<const char*, std::function<Frame(const Frame&)>>> ops = {
        {"drop_nulls", [](const Frame& f) { return drop_nulls(f, std::nullopt); }},
        {"drop_nulls t", [](const Frame& f) { return drop_nulls(f, Names{"t"}); }},
        {"drop_nulls i f", [](const Frame& f) { return drop_nulls(f, Names{"i", "f"}); }},
        {"drop_duplicates first", [](const Frame& f) { return drop_duplicates(f, std::nullopt, "first"); }},
        {"drop_duplicates last s t", [](const Frame& f) { return drop_duplicates(f, Names{"s", "t"}, "last"); }},
        {"drop_duplicates none i b", [](const Frame& f) { return drop_duplicates(f, Names{"i", "b"}, "none"); }},
        {"fill_nulls null", [](const Frame& f) { return fill_nulls(f, N, std::nullopt); }},
        {"fill_nulls 1", [](const Frame& f) { return fill_nulls(f, S("1"), Names{"s", "i", "f", "b", "t"}); }},
        {"fill_nulls 2.5", [](const Frame& f) { return fill_nulls(f, D(2.5), Names{"f", "t"}); }},
        {"strip_whitespace", [](const Frame& f) { return strip_whitespace(f, std::nullopt); }},
        {"normalize_case upper", [](const Frame& f) { return normalize_case(f, std::nullopt, "upper"); }},
        {"normalize_case title", [](const Frame& f) { return normalize_case(f, Names{"t"}, "title"); }},
        {"rename_columns", [](const Frame& f) { return rename_columns(f, NameMap{{"i", "j"}, {"t", "s"}}); }},
    };
    // Casts to each of the four types apply to every column, n included.
    std::vector<std::pair<std::string, std::function<Frame(const Frame&)>>> all(ops.begin(), ops.end());
    for (const char* target : {"string", "int64", "float64", "bool"}) {
        all.emplace_back(std::string("cast_types ") + target, [target](const Frame& f) {
            return cast_types(f, NameMap{{"s", target}, {"i", target}, {"f", target}, {"b", target}, {"t", target}, {"n", target}});
        });
    }
    // 60 fixed seeds, so any failure reproduces from the seed in its message.
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937_64 rng(seed);
        const Frame plain = plain_frame(random_table(rng));
        const Frame built = built_frame(plain);
        // Both frames must read the same before any operation runs.
        ASSERT_EQ(dump(built), dump(plain));
        for (const auto& [name, op] : all) {
            ASSERT_EQ(outcome(op, built), outcome(op, plain)) << name << ", seed " << seed;
        }
    }
}

// ---- The reader keeps mostly-null columns compact -----------------------

TEST(CompactColumns, ReaderKeepsMostlyNullColumnsCompact) {
    // 300 rows: sparse_int has a value on every tenth row (30 values), sparse_text only at row
    // 150, nothing on no row, and dense_float on three rows in five (180 values).
    std::string csv = "id,sparse_int,sparse_text,nothing,dense_float\n";
    for (int r = 0; r < 300; ++r) {
        csv += std::to_string(r) + ",";
        csv += (r % 10 == 0 ? std::to_string(r * 2) : "") + ",";
        // The text field, then an empty field for nothing, then the comma before dense_float.
        csv += (r == 150 ? "only" : "") + std::string(",,");
        csv += (r % 5 < 3 ? std::to_string(r) + ".5" : "") + "\n";
    }
    const TempCsv file(csv);
    const Frame f = CsvReader(CsvConfig{}).read(file.path());
    const std::vector<std::pair<const char*, bool>> expected = {
        {"id", false}, {"sparse_int", true}, {"sparse_text", true}, {"nothing", true}, {"dense_float", false}};
    // Only the columns with more than half their rows empty are expected to be compact.
    for (const auto& [name, compact] : expected) EXPECT_EQ(f.column(name).compact(), compact) << name;
    // The column with no values at all is expected to read as string.
    EXPECT_EQ(f.column("nothing").dtype(), DType::STRING);
    EXPECT_EQ(f.column("nothing").stored_texts()->size(), 0u);
    EXPECT_EQ(f.column("sparse_text").stored_texts()->size(), 1u);
    for (std::size_t r = 0; r < 300; ++r) {
        EXPECT_EQ(f.column("sparse_int").at(r), r % 10 == 0 ? I(static_cast<std::int64_t>(r * 2)) : N) << r;
        EXPECT_EQ(f.column("sparse_text").at(r), r == 150 ? S("only") : N) << r;
        EXPECT_EQ(f.column("nothing").at(r), N);
    }
    // One value per row where asked, placeholders at the null rows.
    const auto& ints = std::get<std::vector<std::int64_t>>(f.column("sparse_int").data());
    // data() on the compact column gives 300 values: row 10 holds 2 * 10 = 20, and null row 11
    // holds 0.
    ASSERT_EQ(ints.size(), 300u);
    EXPECT_EQ(ints[10], 20);
    EXPECT_EQ(ints[11], 0);
}

// ---- memory_usage() against the allocator --------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define TOLVI_ALLOCATOR_REPLACED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
// Under a sanitizer, allocation goes through the sanitizer's allocator, so the C library's figures
// would not track it.
#define TOLVI_ALLOCATOR_REPLACED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TOLVI_ALLOCATOR_REPLACED)
std::size_t allocated_now() {
    // glibc counts in-use bytes in its arenas (uordblks) and in mmapped blocks (hblkhd); their sum
    // is what is allocated now.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif

// A wide file of short records: every column but a few is all or mostly
// null. What memory_usage() reports must be what the read allocated.
TEST(CompactColumns, MemoryUsageMatchesTheAllocator) {
#if !defined(__GLIBC__) || defined(TOLVI_ALLOCATOR_REPLACED)
    GTEST_SKIP() << "needs the C library's own allocator figures";
#else
    // 1000 columns by 40,000 rows, which is 40 million cells.
    const int columns = 1000;
    const int rows = 40000;
    std::mt19937_64 rng(3);
    std::string csv;
    for (int c = 0; c < columns; ++c) csv += (c == 0 ? "c" : ",c") + std::to_string(c);
    csv += '\n';
    for (int r = 0; r < rows; ++r) {
        // A number, then now and then a text or a number in one of the next columns.
        csv += std::to_string(r % 100);
        // With k below 60, about 30% of rows, k commas and one more field put a value in column k
        // + 1. For r = 5 and k = 3 the line is "5,,,,7", with 7 in c4; an even k puts a word there
        // instead.
        const int k = static_cast<int>(rng() % 200);
        if (k < 60) csv += std::string(static_cast<std::size_t>(k), ',') + (k % 2 == 0 ? ",word" + std::to_string(r % 7) : ",7");
        csv += '\n';
    }
    const TempCsv file(csv);
    const CsvReader reader{CsvConfig{}};
    tolvi::detail::release_kept_large_blocks();  // those of earlier work in this process
    // Measured after the release, so kept blocks from earlier work are not in the baseline.
    const std::size_t before = allocated_now();
    const Frame frame = reader.read(file.path());
    tolvi::detail::release_kept_large_blocks();  // blocks the read let go, kept for reuse, are not the frame's
    const std::size_t grown = allocated_now() - before;
    // The reported size must be within 5% of the allocator's growth. The bound below is 40,000,000
    // / 8 × 1.5 = 7,500,000 bytes.
    const auto reported = static_cast<double>(frame.memory_usage());
    EXPECT_NEAR(reported / static_cast<double>(grown), 1.0, 0.05) << reported << " reported, " << grown << " allocated";
    // About a bit per cell, and far less than a value per cell.
    EXPECT_LT(reported, static_cast<double>(columns) * rows / 8 * 1.5);
#endif
}

}  // namespace
