// Row selection, null filling and text rewriting work on 64 rows (or 8
// bytes) at a time; these cases put nulls, taken rows and text lengths on
// and around those boundaries and compare with a cell-by-cell model.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_clean_support.hpp"

namespace {

using namespace clean_test;

using NullAt = std::function<bool(std::size_t)>;

// One parameter case: a label that becomes part of the test name, the number of rows, and a
// predicate over row indices. The other data columns take their nulls from a fixed rule in
// frame_of_shape, not from here.
struct Shape {
    const char* name;
    std::size_t rows;
    NullAt key_null;  // nulls of column k
};

// Crosses five null patterns with eight row counts on and around one and two 64-row words, giving
// 40 cases. "none" and "all" are the extremes, and "thirds" crosses every word boundary at a
// shifting offset.
std::vector<Shape> shapes() {
    const auto none = [](std::size_t) { return false; };
    const auto all = [](std::size_t) { return true; };
    // Null at the first and last row of each 64-row word, e.g. rows 0, 63, 64, 127 and 128 when
    // there are 129 rows.
    const auto edges = [](std::size_t r) { return r % 64 == 0 || r % 64 == 63; };
    const auto thirds = [](std::size_t r) { return r % 3 == 1; };
    // Null everywhere except rows 64, 128 and 192. So with 65 rows only the last row is present,
    // and with 64 or fewer rows every row is null.
    const auto all_but_last = [](std::size_t r) { return r % 64 != 0 || r == 0; };
    std::vector<Shape> out;
    for (std::size_t rows : {1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
        out.push_back({"none", rows, none});
        out.push_back({"all", rows, all});
        out.push_back({"edges", rows, edges});
        out.push_back({"thirds", rows, thirds});
        out.push_back({"word_starts", rows, all_but_last});
    }
    return out;
}

// Storage at null rows holds values other than the placeholder, so a result
// shows whether each null row got its placeholder.
Frame frame_of_shape(const Shape& shape) {
    // k cycles 0..4, so rows repeat and drop_duplicates has something to remove. f, b and s share
    // one null rule (every row with r % 5 == 2), so subsets that mix k with them combine two
    // patterns.
    const std::size_t n = shape.rows;
    std::vector<std::int64_t> k(n);
    std::vector<double> f(n);
    std::vector<bool> b(n);
    std::vector<std::string> s(n);
    std::vector<bool> k_null(n), other_null(n);
    for (std::size_t r = 0; r < n; ++r) {
        k[r] = static_cast<std::int64_t>(r % 5);
        // Row 0 gives -0.0, and rows 1, 2 and 3 give 1.5, 2.5 and 0.5; every fourth row is
        // negative zero.
        f[r] = r % 4 == 0 ? -0.0 : static_cast<double>(r % 3) + 0.5;
        b[r] = r % 2 == 0 || r % 7 == 0;
        // Every third row holds a text over fifteen bytes and the others hold zero to three 'x',
        // so long and short strings both appear.
        s[r] = r % 3 == 0 ? "a string longer than fifteen bytes" : std::string(r % 4, 'x');
        k_null[r] = shape.key_null(r);
        other_null[r] = r % 5 == 2;
    }
    std::vector<Column> columns;
    columns.emplace_back("k", DType::INT64, k, k_null);
    columns.emplace_back("f", DType::FLOAT64, f, other_null);
    columns.emplace_back("b", DType::BOOL, b, other_null);
    columns.emplace_back("s", DType::STRING, s, other_null);
    // A column of the null type, null on every row, with no value storage.
    columns.emplace_back("n", DType::NULL_TYPE, std::monostate{}, std::vector<bool>(n, true));
    return Frame(std::move(columns));
}

// The frame of the given rows, appended cell by cell.
Frame model_take(const Frame& frame, const std::vector<std::size_t>& rows) {
    // Pushing c.at(r) copies a null row as a null, since at gives the empty cell there. So the
    // model holds placeholders under its nulls, not the source's storage.
    std::vector<Column> columns;
    for (const Column& c : frame.columns()) {
        Column out(c.name(), c.dtype());
        for (std::size_t r : rows) out.push_back(c.at(r));
        columns.push_back(std::move(out));
    }
    return Frame(std::move(columns));
}

// True when any named column is null at row r. An empty list of names never marks a row.
bool row_has_null(const Frame& frame, std::size_t r, const Names& names) {
    for (const auto& name : names) {
        if (frame.column(name).is_null(r)) return true;
    }
    return false;
}

class WordShapes : public ::testing::TestWithParam<Shape> {};

// n is left out of every subset because it is null on all rows, so naming it would drop every row.
TEST_P(WordShapes, DropNullsMatchesRowByRowModel) {
    const Frame frame = frame_of_shape(GetParam());
    for (const Names& subset : {Names{"k"}, Names{"k", "f", "b", "s"}, Names{"b"}}) {
        std::vector<std::size_t> rows;
        for (std::size_t r = 0; r < frame.num_rows(); ++r) {
            if (!row_has_null(frame, r, subset)) rows.push_back(r);
        }
        // On failure, the subset's size tells which of the three subsets differed.
        EXPECT_EQ(dump(drop_nulls(frame, subset)), dump(model_take(frame, rows))) << subset.size();
    }
}

// Quadratic model over all five columns. A row survives "first" if no earlier row equals it,
// "last" if no later row does, and "none" only if neither; with 200 rows that is 40,000 row pairs.
TEST_P(WordShapes, DropDuplicatesMatchesPairwiseModel) {
    const Frame frame = frame_of_shape(GetParam());
    const std::vector<std::string> names = {"k", "f", "b", "s", "n"};
    const auto equal_rows = [&](std::size_t a, std::size_t b) {
        for (const auto& name : names) {
            // Cells are compared through same_cells, so the model's idea of equal cells is that
            // helper's. The all-null n column never separates rows.
            if (!same_cells({frame.column(name).at(a)}, {frame.column(name).at(b)})) return false;
        }
        return true;
    };
    std::vector<std::size_t> first, last, none;
    const std::size_t n = frame.num_rows();
    for (std::size_t r = 0; r < n; ++r) {
        bool before = false, after = false;
        for (std::size_t o = 0; o < n; ++o) {
            if (o < r && equal_rows(o, r)) before = true;
            if (o > r && equal_rows(o, r)) after = true;
        }
        if (!before) first.push_back(r);
        if (!after) last.push_back(r);
        if (!before && !after) none.push_back(r);
    }
    // A std::nullopt subset is expected to compare on all columns, matching the five names the
    // model uses.
    EXPECT_EQ(dump(drop_duplicates(frame, std::nullopt, "first")), dump(model_take(frame, first)));
    EXPECT_EQ(dump(drop_duplicates(frame, std::nullopt, "last")), dump(model_take(frame, last)));
    EXPECT_EQ(dump(drop_duplicates(frame, std::nullopt, "none")), dump(model_take(frame, none)));
}

TEST_P(WordShapes, FillNullsMatchesRowByRowModel) {
    const Frame frame = frame_of_shape(GetParam());
    const Names subset = {"k", "f", "b", "s"};
    // Filling with I(1) sends that cell through each column's push_back, so the model expects 1.0
    // in f, true in b and "1" in s. Filling with N keeps every null row null.
    for (const CellValue& value : {I(1), N}) {
        std::vector<Column> columns;
        for (const Column& c : frame.columns()) {
            Column out(c.name(), c.dtype());
            const bool selected = c.name() != "n";
            for (std::size_t r = 0; r < c.size(); ++r) {
                out.push_back(selected && c.is_null(r) ? value : c.at(r));
            }
            // An unselected column comes back as it is, storage included.
            columns.push_back(selected ? std::move(out) : c);
        }
        EXPECT_EQ(dump(fill_nulls(frame, value, subset)), dump(Frame(std::move(columns))))
            << show(value);
    }
}

// Test names join the label and the row count, e.g. edges_64.
INSTANTIATE_TEST_SUITE_P(Boundaries, WordShapes, ::testing::ValuesIn(shapes()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.param.rows);
                         });

// Every byte value, in texts of every length around the word sizes, with a
// null between them.
TEST(TextWords, CaseMappingChangesAsciiLettersOnlyAtEveryLength) {
    // Lengths 0..35 cover empty texts and several 8-byte words with a tail.
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= 35; ++length) {
        // Starts step by length + 1, so short lengths give many texts and long ones few. Length 0
        // gives 256 empty texts; length 35 gives starts 0, 36, ..., 252, which is eight texts.
        for (std::size_t start = 0; start < 256; start += length + 1) {
            std::string t;
            // Steps of 37 modulo 256 never repeat a byte within 35 positions, so each text holds
            // distinct bytes; start 0 with length 3 gives bytes 0, 37 and 74.
            for (std::size_t i = 0; i < length; ++i) t += static_cast<char>((start + i * 37) % 256);
            texts.push_back(t);
        }
    }
    Column source("s", DType::STRING);
    Column lower("s", DType::STRING), upper("s", DType::STRING);
    for (const auto& t : texts) {
        source.push_back(t);
        source.push_null();
        std::string lo = t, up = t;
        // Only bytes in A..Z and a..z move by 32. Bytes above 0x7F fall outside both ranges
        // whether char is signed or not, so they stay as they are.
        for (char& c : lo) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        for (char& c : up) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        lower.push_back(lo);
        lower.push_null();
        upper.push_back(up);
        upper.push_null();
    }
    const Frame frame({source});
    EXPECT_EQ(dump(normalize_case(frame, std::nullopt, "lower")), dump(Frame({lower})));
    EXPECT_EQ(dump(normalize_case(frame, std::nullopt, "upper")), dump(Frame({upper})));
}

// White space runs of every length at both ends of texts around eight bytes,
// mixed with bytes that are not stripped (vertical tab, form feed, 0xA0).
TEST(TextWords, StripMatchesByteLoopAtEveryLength) {
    // The first four bytes are the ones the model strips. The other four (x, vertical tab, form
    // feed and 0xA0) must stay.
    const std::string alphabet = std::string(" \t\n\rx\v\f") + '\xA0';
    const auto strip_model = [](const std::string& t) {
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        std::size_t b = 0, e = t.size();
        while (b < e && space(t[b])) ++b;
        while (e > b && space(t[e - 1])) --e;
        return t.substr(b, e - b);
    };
    Column source("s", DType::STRING), expected("s", DType::STRING);
    // A fixed seed, so every run builds the same texts.
    std::uint64_t state = 12345;
    for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t lead = 0; lead <= length; ++lead) {
            // Four draws for each pair of length and lead vary the bytes inside each run.
            for (int variant = 0; variant < 4; ++variant) {
                std::string t;
                for (std::size_t i = 0; i < length; ++i) {
                    // One step of a 64-bit linear congruential generator; its high bits (state >>
                    // 33) choose the byte.
                    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                    // The first lead and the last lead positions are edges, drawn only from the
                    // four stripped bytes. With length 5 and lead 2, positions 0, 1, 3 and 4 are
                    // edges and position 2 is free. Once 2 * lead reaches the length, the whole
                    // text is white space and strips to "".
                    const bool edge = i < lead || i + lead >= length;
                    t += edge ? alphabet[(state >> 33) % 4] : alphabet[(state >> 33) % alphabet.size()];
                }
                source.push_back(t);
                expected.push_back(strip_model(t));
            }
        }
    }
    EXPECT_EQ(dump(strip_whitespace(Frame({source}), std::nullopt)), dump(Frame({expected})));
}

// The null row's storage holds text, but strip and title case must both leave that row null. The
// present row is stripped to "kept", or title-cased to " Kept " with its spaces kept.
TEST(TextWords, NullRowsGetTheEmptyStringWhateverTheirStorage) {
    const Frame frame({Column("s", DType::STRING, std::vector<std::string>{" kept ", "stored under a null"},
                              std::vector<bool>{false, true})});
    const Column expected = col("s", DType::STRING, {S("kept"), N});
    EXPECT_EQ(dump(strip_whitespace(frame, std::nullopt)), dump(Frame({expected})));
    EXPECT_EQ(dump(normalize_case(frame, std::nullopt, "title").column(0)),
              dump(col("s", DType::STRING, {S(" Kept "), N})));
}

}  // namespace
