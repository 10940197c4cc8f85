// Subsets, row selection, and the two row-dropping operations.

#include <gtest/gtest.h>

#include <stdexcept>

#include "clean/selection.hpp"
#include "test_clean_support.hpp"

using namespace clean_test;
using detail::resolve_subset;
using detail::take_rows;

namespace {

// x: 1, null, 1, 2; y: "a", "a", "a", null; z: 1.5 everywhere.
Frame xyz() {
    return frame_of({col("x", DType::INT64, {I(1), N, I(1), I(2)}),
                     col("y", DType::STRING, {S("a"), S("a"), S("a"), N}),
                     col("z", DType::FLOAT64, {D(1.5), D(1.5), D(1.5), D(1.5)})});
}

// Returns the original row numbers of the rows drop_duplicates keeps, in output order. An absent
// subset is replaced by the input's own column names, so the added row column, unique on every
// row, is not compared and cannot make all rows distinct.
std::vector<std::size_t> rows_kept_by_dedup(const Frame& f, const Subset& subset, const std::string& keep) {
    // Rows are recognised by an added row-number column that is never selected.
    std::vector<Column> columns(f.columns().begin(), f.columns().end());
    Column row("row", DType::INT64);
    for (std::size_t r = 0; r < f.num_rows(); ++r) row.push_back(static_cast<std::int64_t>(r));
    columns.push_back(std::move(row));
    const Frame out = drop_duplicates(frame_of(std::move(columns)), subset ? subset : Subset(f.column_names()), keep);
    std::vector<std::size_t> kept;
    // Each surviving cell holds the int64 row number stored before deduplication, so the result
    // maps output rows back to input rows.
    for (const auto& cell : cells_of(out, "row")) kept.push_back(static_cast<std::size_t>(std::get<std::int64_t>(cell)));
    return kept;
}

using Rows = std::vector<std::size_t>;

}  // namespace

// ---- resolve_subset ------------------------------------------------------------

TEST(ResolveSubset, AbsentEmptyRepeatedOrdered) {
    const Frame f = xyz();
    // With no subset every column is selected, giving positions 0, 1, 2 in frame order; an empty
    // list selects none.
    EXPECT_EQ(resolve_subset(f, std::nullopt), Rows({0, 1, 2}));
    EXPECT_EQ(resolve_subset(f, Names{}), Rows({}));
    // Names map to column positions in the order given and repeats are not removed: y is position
    // 1 and x is position 0.
    EXPECT_EQ(resolve_subset(f, Names{"y", "x", "y"}), Rows({1, 0, 1}));
    // A default-constructed Frame has no columns, so the full selection is empty.
    EXPECT_EQ(resolve_subset(Frame(), std::nullopt), Rows({}));
}

TEST(ResolveSubset, FirstMissingNameIsReported) {
    const Frame f = xyz();
    // Lookup stops at the first unknown name, so A is reported and B is never checked.
    EXPECT_EQ(message_of([&] { resolve_subset(f, Names{"x", "A", "B"}); }), "Column not found: A");
    // The not-found error is a std::out_of_range.
    EXPECT_THROW(resolve_subset(f, Names{"X"}), std::out_of_range);  // case-sensitive
}

// ---- take_rows -----------------------------------------------------------------

TEST(TakeRows, KeepsColumnsAndCarriesNullsInEveryType) {
    Column nothing("n", DType::NULL_TYPE);
    nothing.push_null();
    nothing.push_back(I(5));  // a NULL_TYPE row whose flag is clear still reads null
    nothing.push_null();
    const Frame f = frame_of({col("s", DType::STRING, {S("a"), N, S("c")}),
                              col("i", DType::INT64, {N, I(2), I(3)}),
                              col("d", DType::FLOAT64, {D(1.5), N, D(-0.0)}),
                              col("b", DType::BOOL, {B(true), B(false), N}), std::move(nothing)});
    // Rows 0 and 2 are copied in the given order, and row 1 is left out of every column.
    const Frame out = take_rows(f, {0, 2});
    EXPECT_EQ(out.column_names(), f.column_names());
    EXPECT_TRUE(same_cells(cells_of(out, "s"), {S("a"), S("c")}));
    EXPECT_TRUE(same_cells(cells_of(out, "i"), {N, I(3)}));
    EXPECT_TRUE(same_cells(cells_of(out, "d"), {D(1.5), D(-0.0)}));
    EXPECT_TRUE(same_cells(cells_of(out, "b"), {B(true), N}));
    // Rows 0 and 2 of n were the pushed nulls, so both copied rows are flagged null and the column
    // keeps its NULL_TYPE dtype.
    EXPECT_EQ(out.column("n").null_mask(), std::vector<bool>({true, true}));
    EXPECT_EQ(out.column("n").dtype(), DType::NULL_TYPE);
}

TEST(TakeRows, NoRowsKeepsNamesAndTypes) {
    // Taking no rows still builds every column with its name and dtype, zero rows long.
    const Frame out = take_rows(xyz(), {});
    EXPECT_EQ(out.column_names(), Names({"x", "y", "z"}));
    EXPECT_EQ(out.num_rows(), 0u);
    EXPECT_EQ(out.column("z").dtype(), DType::FLOAT64);
}

TEST(TakeRows, NullRowsGetThePlaceholder) {
    // Storage at a null row can hold anything (a NumPy view may write there).
    const Frame f = frame_of({Column("i", DType::INT64, std::vector<std::int64_t>{7, 99}, {false, true}),
                              Column("s", DType::STRING, std::vector<std::string>{"x", "junk"}, {false, true})});
    const Frame out = take_rows(f, {0, 1});
    // The null row's storage comes out as the type's default value, 0 for int64 and the empty
    // string, not the 99 or junk that sat there.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(out.column("i").data()), (std::vector<std::int64_t>{7, 0}));
    EXPECT_EQ(std::get<std::vector<std::string>>(out.column("s").data()), (std::vector<std::string>{"x", ""}));
}

TEST(TakeRows, ShortOrInconsistentColumnFails) {
    const Frame ragged = frame_of({col("a", DType::INT64, {I(1), I(2)}), col("b", DType::INT64, {I(1)})});
    // Column b has one row, so asking for row 1 reaches past its end and throws.
    EXPECT_EQ(message_of([&] { take_rows(ragged, {0, 1}); }), "Column index out of range");
    // Row 0 exists in both columns, so a shorter column alone does not fail.
    EXPECT_NO_THROW(take_rows(ragged, {0}));

    Column bad = col("b", DType::INT64, {I(1), I(2)});
    // Setting the dtype to STRING while the data stays int64 makes the column disagree with
    // itself; take_rows throws std::logic_error or a subclass even for a row that exists.
    bad.set_dtype(DType::STRING);
    const Frame f = frame_of({col("a", DType::INT64, {I(1), I(2)}), std::move(bad)});
    EXPECT_THROW(take_rows(f, {0}), std::logic_error);
}

// ---- drop_nulls ----------------------------------------------------------------

TEST(DropNulls, SubsetDecidesWhichNullsCount) {
    const Frame f = xyz();
    // Each case pairs a subset with the x values expected to remain; x reads 1, null, 1, 2 over
    // rows 0 to 3, so its survivors show which rows were kept.
    struct Case {
        Subset subset;
        Cells x;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {I(1), I(1)}},
        {Names{"x"}, {I(1), I(1), I(2)}},
        {Names{"y"}, {I(1), N, I(1)}},  // the null in x stays in place
        {Names{"y", "y"}, {I(1), N, I(1)}},
        {Names{"z"}, {I(1), N, I(1), I(2)}},
        {Names{}, {I(1), N, I(1), I(2)}},
    };
    for (const auto& c : cases) {
        const Frame out = drop_nulls(f, c.subset);
        EXPECT_EQ(out.column_names(), Names({"x", "y", "z"}));
        // show prints the actual x cells so a failing case can be told apart.
        EXPECT_TRUE(same_cells(cells_of(out, "x"), c.x)) << show(cells_of(out, "x"));
    }
}

TEST(DropNulls, AllNullColumnLeavesNoRows) {
    // Every row of the only column is null, so all rows go while the column and its dtype remain.
    const Frame out = drop_nulls(frame_of({col("a", DType::STRING, {N, N})}), std::nullopt);
    EXPECT_EQ(out.num_rows(), 0u);
    EXPECT_EQ(out.column("a").dtype(), DType::STRING);
}

TEST(DropNulls, MissingColumn) {
    // z is found first, then nope fails; the first missing name in subset order is reported.
    EXPECT_EQ(message_of([] { drop_nulls(xyz(), Names{"z", "nope"}); }), "Column not found: nope");
}

TEST(DropNulls, ShortSelectedColumnFailsWhereItIsReached) {
    // b has no row 1; a is null there, so the row is dropped before b is read.
    const Frame dropped_first = frame_of({col("a", DType::INT64, {I(1), N}), col("b", DType::INT64, {I(1)})});
    EXPECT_EQ(drop_nulls(dropped_first, std::nullopt).num_rows(), 1u);
    const Frame reached = frame_of({col("a", DType::INT64, {I(1), I(2)}), col("b", DType::INT64, {I(1)})});
    // Here a is non-null at row 1, so b is read at index 1 and the bounds error escapes.
    EXPECT_EQ(message_of([&] { drop_nulls(reached, std::nullopt); }), "Column index out of range");
}

// ---- drop_duplicates -----------------------------------------------------------

TEST(DropDuplicates, KeepModesAndSurvivorOrder) {
    const Frame f = frame_of({col("a", DType::INT64, {I(1), I(1), I(2)}),
                              col("b", DType::STRING, {S("a"), S("a"), S("b")})});
    // Rows 0 and 1 are equal on both a and b; first keeps row 0, last keeps row 1, none keeps
    // neither, and the unique row 2 survives each time.
    EXPECT_EQ(rows_kept_by_dedup(f, std::nullopt, "first"), Rows({0, 2}));
    EXPECT_EQ(rows_kept_by_dedup(f, std::nullopt, "last"), Rows({1, 2}));
    EXPECT_EQ(rows_kept_by_dedup(f, std::nullopt, "none"), Rows({2}));

    const Frame xyxyz = frame_of({col("v", DType::STRING, {S("x"), S("y"), S("x"), S("y"), S("z")})});
    // Survivors come out in their original row order, not grouped by value: with last, x's last
    // copy is row 2 and y's is row 3.
    EXPECT_EQ(rows_kept_by_dedup(xyxyz, std::nullopt, "last"), Rows({2, 3, 4}));
    EXPECT_EQ(rows_kept_by_dedup(xyxyz, std::nullopt, "first"), Rows({0, 1, 4}));
    // none removes every value that appears more than once, leaving only z at row 4.
    EXPECT_EQ(rows_kept_by_dedup(xyxyz, std::nullopt, "none"), Rows({4}));
}

TEST(DropDuplicates, EmptySubsetMakesAllRowsEqual) {
    const Frame three = frame_of({col("a", DType::INT64, {I(1), I(2), I(3)})});
    // Selecting no columns makes every row compare equal, so first and last keep one row and none
    // keeps nothing.
    EXPECT_EQ(rows_kept_by_dedup(three, Names{}, "first"), Rows({0}));
    EXPECT_EQ(rows_kept_by_dedup(three, Names{}, "last"), Rows({2}));
    EXPECT_EQ(rows_kept_by_dedup(three, Names{}, "none"), Rows({}));
    const Frame one = frame_of({col("a", DType::INT64, {I(1)})});
    // A single row has no duplicate, so even none keeps it.
    EXPECT_EQ(rows_kept_by_dedup(one, Names{}, "none"), Rows({0}));
}

TEST(DropDuplicates, SubsetLimitsTheComparedColumns) {
    const Frame f = frame_of({col("a", DType::INT64, {I(1), I(1), I(2)}),
                              col("b", DType::STRING, {S("p"), S("q"), S("q")})});
    EXPECT_EQ(rows_kept_by_dedup(f, Names{"a"}, "first"), Rows({0, 2}));
    // Compared on b alone, rows 1 and 2 both read q, so row 2 goes.
    EXPECT_EQ(rows_kept_by_dedup(f, Names{"b"}, "first"), Rows({0, 1}));
    // Adding a makes each row unique again, and repeating b in the subset changes nothing.
    EXPECT_EQ(rows_kept_by_dedup(f, Names{"b", "a", "b"}, "first"), Rows({0, 1, 2}));
    const Frame out = drop_duplicates(f, Names{"a"}, "first");
    EXPECT_TRUE(same_cells(cells_of(out, "b"), {S("p"), S("q")}));  // every column is kept
}

// Two one-cell rows of a column type: are they duplicates?
struct PairCase {
    const char* what;
    DType dtype;
    CellValue first;
    CellValue second;
    bool duplicates;
};

// Value-parameterized fixture; each PairCase below becomes one test instance.
class DropDuplicatesPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(DropDuplicatesPairs, ComparesCellsExactly) {
    const auto& c = GetParam();
    const Frame f = frame_of({col("v", c.dtype, {c.first, c.second})});
    // Two matching cells collapse to one row with keep first, distinct cells leave two; c.what
    // names the failing case.
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "first").num_rows(), c.duplicates ? 1u : 2u) << c.what;
}

// Cells are compared by exact value, not by tolerance: nulls match each other but no value, close
// doubles stay apart, -0.0 and 0.0 differ, and NaN matches NaN of the same sign.
INSTANTIATE_TEST_SUITE_P(
    Cells, DropDuplicatesPairs,
    ::testing::Values(
        PairCase{"null matches null", DType::INT64, N, N, true},
        PairCase{"null differs from 0", DType::INT64, N, I(0), false},
        PairCase{"null differs from the empty string", DType::STRING, N, S(""), false},
        PairCase{"equal strings", DType::STRING, S("ab"), S("ab"), true},
        PairCase{"strings differ by case", DType::STRING, S("ab"), S("aB"), false},
        PairCase{"doubles 1234567 and 1234568", DType::FLOAT64, D(1234567.0), D(1234568.0), false},
        PairCase{"doubles 1.0000001 and 1.0000002", DType::FLOAT64, D(1.0000001), D(1.0000002), false},
        PairCase{"0.1 + 0.2 and 0.3", DType::FLOAT64, D(0.1 + 0.2), D(0.3), false},
        PairCase{"-0.0 and 0.0", DType::FLOAT64, D(-0.0), D(0.0), false},
        PairCase{"NaN and NaN", DType::FLOAT64, D(kNaN), D(kNaN), true},
        PairCase{"NaN and -NaN", DType::FLOAT64, D(kNaN), D(-kNaN), false},
        PairCase{"inf and inf", DType::FLOAT64, D(kInf), D(kInf), true},
        PairCase{"null and NaN", DType::FLOAT64, N, D(kNaN), false},
        PairCase{"true and true", DType::BOOL, B(true), B(true), true},
        PairCase{"true and false", DType::BOOL, B(true), B(false), false},
        PairCase{"null and false", DType::BOOL, N, B(false), false},
        PairCase{"large ints", DType::INT64, I(INT64_MAX), I(INT64_MAX - 1), false}));

TEST(DropDuplicates, NaNPayloadsOfOneSignMatch) {
    // other_nan is built from a bit pattern different from kNaN, yet the two must still count as
    // one key.
    const double other_nan = std::bit_cast<double>(std::uint64_t{0x7ff0000000000123});
    const Frame f = frame_of({col("v", DType::FLOAT64, {D(kNaN), D(other_nan)})});
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "first").num_rows(), 1u);
}

TEST(DropDuplicates, UnitSeparatorCannotJoinCells) {
    // Joining each row's cells with the 0x1f separator would give the same text for rows 0 and 1,
    // yet they must stay two rows.
    const Frame f = frame_of({col("a", DType::STRING, {S("p\x1fq"), S("p")}),
                              col("b", DType::STRING, {S("r"), S("q\x1fr")})});
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "first").num_rows(), 2u);
    // ab followed by an empty cell and a followed by b would also match if cells were simply
    // concatenated.
    const Frame shifted = frame_of({col("a", DType::STRING, {S("ab"), S("a")}),
                                    col("b", DType::STRING, {S(""), S("b")})});
    EXPECT_EQ(drop_duplicates(shifted, std::nullopt, "first").num_rows(), 2u);
}

TEST(DropDuplicates, NullTypeColumnsReadNullEverywhere) {
    Column nothing("n", DType::NULL_TYPE);
    // The value pushed into a NULL_TYPE column still reads as null, so both rows hold null and
    // match.
    nothing.push_back(I(1));
    nothing.push_null();
    const Frame f = frame_of({std::move(nothing)});
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "first").num_rows(), 1u);
}

TEST(DropDuplicates, ManyRowsInGroupsOfThree) {
    // Enough rows to grow the table well past its first size; groups of 3.
    Column a("a", DType::INT64);
    Column s("s", DType::STRING);
    // r % 1000 repeats each a value three times over 3000 rows, and s is that value halved, so two
    // a values share one s string.
    for (std::int64_t r = 0; r < 3000; ++r) {
        a.push_back(r % 1000);
        s.push_back(std::to_string(r % 1000 / 2));
    }
    const Frame f = frame_of({std::move(a), std::move(s)});
    // Each of the 1000 (a, s) keys occurs three times, so first and last keep 1000 rows and none
    // keeps no rows.
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "first").num_rows(), 1000u);
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "last").num_rows(), 1000u);
    EXPECT_EQ(drop_duplicates(f, std::nullopt, "none").num_rows(), 0u);
    // On s alone 500 distinct strings remain, each shared by six rows.
    EXPECT_EQ(drop_duplicates(f, Names{"s"}, "first").num_rows(), 500u);
}

TEST(DropDuplicates, KeepIsCheckedAfterSubsetAndBeforeRows) {
    const Frame f = xyz();
    // keep must match one of the three words exactly, with case and spaces counted.
    for (const char* keep : {"First", " first", "first ", "", "all"}) {
        EXPECT_EQ(message_of([&] { drop_duplicates(f, std::nullopt, keep); }),
                  "keep must be 'first', 'last', or 'none'");
        // The keep check still fires when there are no rows to scan.
        EXPECT_EQ(message_of([&] { drop_duplicates(take_rows(f, {}), std::nullopt, keep); }),
                  "keep must be 'first', 'last', or 'none'");
        // A missing subset column is reported before a bad keep value.
        EXPECT_EQ(message_of([&] { drop_duplicates(f, Names{"missing"}, keep); }), "Column not found: missing");
    }
    // A bad keep value is a std::invalid_argument.
    EXPECT_THROW(drop_duplicates(f, std::nullopt, "First"), std::invalid_argument);
}

TEST(DropDuplicates, NoRowsGivesNoRows) {
    // Taking no rows gives an empty frame that keeps the x, y, z schema.
    const Frame empty = take_rows(xyz(), {});
    for (const char* keep : {"first", "last", "none"}) {
        const Frame out = drop_duplicates(empty, std::nullopt, keep);
        EXPECT_EQ(out.num_rows(), 0u);
        EXPECT_EQ(out.column_names(), Names({"x", "y", "z"}));
    }
}

TEST(DropDuplicates, ShortOrInconsistentSelectedColumnFails) {
    const Frame ragged = frame_of({col("a", DType::INT64, {I(1), I(1)}), col("b", DType::INT64, {I(1)})});
    // With all columns selected, b is read at row 1, past its end.
    EXPECT_EQ(message_of([&] { drop_duplicates(ragged, std::nullopt, "first"); }), "Column index out of range");
    EXPECT_EQ(drop_duplicates(ragged, Names{"a"}, "first").num_rows(), 1u);  // b is not read past row 0

    Column bad = col("b", DType::INT64, {I(1), I(2)});
    // The dtype no longer matches the stored int64 data, and drop_duplicates reports that mismatch
    // by message.
    bad.set_dtype(DType::FLOAT64);
    const Frame f = frame_of({col("a", DType::INT64, {I(1), I(2)}), std::move(bad)});
    EXPECT_EQ(message_of([&] { drop_duplicates(f, std::nullopt, "first"); }),
              "Column type inconsistency: dtype does not match data variant");
}

TEST(DropRows, InputFrameIsUnchanged) {
    const Frame f = xyz();
    // dump gives a text snapshot of f to compare after every operation.
    const std::string before = dump(f);
    drop_nulls(f, std::nullopt);
    drop_nulls(f, Names{"y"});
    for (const char* keep : {"first", "last", "none", "bad"}) {
        // The bad mode raises std::invalid_argument, which is swallowed so the loop reaches the
        // final check.
        try {
            drop_duplicates(f, std::nullopt, keep);
        } catch (const std::invalid_argument&) {
        }
    }
    // Even a call that throws must leave f as it was.
    EXPECT_THROW(drop_nulls(f, Names{"missing"}), std::out_of_range);
    EXPECT_EQ(dump(f), before);
}
