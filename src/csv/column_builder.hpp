#pragma once
// One output column of a read, typed and filled in the same pass, and the
// two sources of its texts: a chunk of gathered field texts, or a column of
// a block scanner table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tolvi/bitmap.hpp"
#include "csv/block_scanner.hpp"
#include "csv/inference.hpp"
#include "csv/null_texts.hpp"
#include "core/text_to_value.hpp"
#include "tolvi/column.hpp"
#include "tolvi/text_cells.hpp"

namespace tolvi::csv_detail {

// The texts of one column for ColumnBuilder::add_all: a column of a chunk
// of gathered texts, or a column of a table of the block scanner.
// limit(text) is how far past its text the bytes may be read.
struct ChunkColumn {
    static constexpr bool kNullMapped = false;
    const std::string_view* texts;
    [[gnu::always_inline]] std::string_view operator()(std::size_t row) const { return texts[row]; }
    static const char* limit(std::string_view text) { return text.data() + text.size(); }
};

struct TableColumn {
    static constexpr bool kNullMapped = false;
    const BlockScanner::Table& table;
    std::size_t column;
    std::string& scratch;
    std::size_t& cursor;  // rows are asked for in order
    [[gnu::always_inline]] std::string_view operator()(std::size_t row) const {
        return table.text(row, column, scratch, cursor);
    }
    const char* limit(std::string_view text) const {
        return text.data() == scratch.data() ? text.data() + text.size() : table.limit;
    }
};

// How a column reads its texts besides inferring their type.
struct ColumnOptions {
    std::optional<DType> given;        // the column's type, given rather than inferred
    bool decimal_comma = false;        // float texts use ',' as their decimal mark, and '.' is none
    bool strict = false;               // texts read by the reading grammar (Numbers::STRICT)
    const NullTexts* nulls = nullptr;  // texts read as null besides the empty one
};

// The first text a column of given type could not read, and its row.
struct BadText {
    std::size_t row;
    std::string text;
};

// Each text is inferred and folded into the column's type, then stored as
// that type. The type only widens. Widening from no values or from int64 to
// float64 keeps what is stored (an int64 converts to the double the float
// conversion of its text gives, apart from the sign of a zero, which is
// remembered); widening to string leaves the texts of the earlier non-null
// rows to be fetched again.
//
// Storage is reserved for the rows expected (an estimate from the data, so
// that large columns are neither copied to grow nor pay a page fault per
// page) and otherwise grows geometrically; a finished column gives back
// what it did not use.
//
// A column of given type takes that type before its first text and keeps
// it; a text that does not read whole as that type is null, and the first
// such text is kept for the caller to report (bad_text).
class ColumnBuilder {
public:
    void reserve(std::size_t rows) { room_ = std::max(room_, rows); }
    // Before the first text, after reserve.
    void configure(const ColumnOptions& options);

    const std::optional<BadText>& bad_text() const { return bad_; }
    DType type() const { return type_; }

    // A piece of a column, read by a worker from one chunk and then appended
    // to the column: its storage is not readied up front.
    void make_piece() { piece_ = true; }

    void add(std::string_view text) {
        if (text.empty()) return add_null();
        if (!add_fitting(text)) add_other(text);
        ++texts_seen_;
    }

    // The texts of consecutive rows, texts(i) for i below n. A run of texts
    // that fit the column's type goes through a loop for that type alone; any
    // other text takes `add`; null texts come as empty ones. Not inlined: it
    // runs once per chunk or table, and inlined it crowds the helpers of the
    // scanning loop out of line.
    template <class Texts>
    [[gnu::noinline]] void add_all(const Texts& texts, std::size_t n) {
        if constexpr (!Texts::kNullMapped)
            if (nulls_ != nullptr) return add_all(NullMapped<Texts>{texts, *nulls_}, n);
        std::size_t i = 0;
        while (i < n) {
            switch (type_) {
                case DType::INT64:
                    i = run(texts, i, n, ints_, [](std::string_view t, std::int64_t& v) { return detail::plain_int64(t, v); });
                    break;
                case DType::FLOAT64:
                    if (decimal_comma_) [[unlikely]]
                        i = run_comma_floats(texts, i, n);
                    else
                        i = run(texts, i, n, reals_, [](std::string_view t, double& v) { return detail::plain_double(t, v); });
                    break;
                case DType::BOOL:
                    i = run(texts, i, n, flags_, [](std::string_view t, bool& v) { return detail::bool_text(t, v); });
                    break;
                case DType::STRING: {
                    const std::size_t first = i;
                    for (; i < n; ++i) {
                        const std::string_view text = texts(i);
                        texts_.add(text, texts.limit(text));
                        if (text.empty()) mark_null(rows_ + (i - first));
                    }
                    rows_ += i - first;
                    break;
                }
                default:
                    for (; i < n && texts(i).empty(); ++i) mark_null(rows_++);
                    break;
            }
            if (i < n) add(texts(i++));
        }
    }

    // A null row: an empty text or a field the row lacks.
    void add_null() {
        switch (type_) {
            case DType::INT64: ints_.push_back(0); break;
            case DType::FLOAT64: reals_.push_back(0.0); break;
            case DType::BOOL: flags_.push_back(false); break;
            case DType::STRING: texts_.add_view({}); break;
            default: break;
        }
        mark_null(rows_++);
    }

    std::size_t rows() const { return rows_; }

    // Makes an empty column take texts as `type` or wider from its first row on.
    void start_as(DType type) {
        if (promote(type_, type) != type_) widen(promote(type_, type), rows_);
    }

    // Whether `piece`, the same column read from the records that follow,
    // can be appended as it is: not when it holds values (int64, float64 or
    // bool) that would join a string column, whose texts are then needed.
    bool joins(const ColumnBuilder& piece) const {
        const DType wider = promote(type_, piece.type_);
        return wider != DType::STRING || piece.type_ == DType::STRING || piece.type_ == DType::NULL_TYPE;
    }
    // Appends a piece that joins(): the column widens as if the piece's texts
    // had been added one by one, and string pieces hand over their texts'
    // blocks, the bytes not copied.
    void append(ColumnBuilder&& piece);
    // Empties a piece that was appended, keeping its room for the next one.
    void recycle();

    // Rows before this one lack their texts (see widen).
    std::size_t refetch_rows() const { return refetch_; }
    // Stores an earlier row's text once more, for a column that became string
    // (a text its former type could not convert was null then and is not now).
    void refetch(std::size_t row, std::string_view text);

    // The column, its storage fitted to its rows.
    Column finish(const std::string& name) &&;

private:
    // Stores texts from i on while `parse` takes them; returns where it
    // stopped. Counts are kept in locals and stored once at the end. The
    // parse step is inlined whole: this loop is where a read spends its time,
    // and the compiler's own budget leaves the number tests out of line.
    template <class Texts, class T, class Parse>
    [[gnu::flatten]] std::size_t run(const Texts& texts, std::size_t i, std::size_t n, std::vector<T>& values, Parse parse) {
        const std::size_t first = i;
        const std::size_t row = rows_ - first;  // the row of text i
        std::size_t seen = 0;
        for (; i < n; ++i) {
            const std::string_view text = texts(i);
            T v{};
            if (text.empty()) {
                values.push_back(v);
                mark_null(row + i);
                continue;
            }
            if (!parse(text, v)) break;
            if constexpr (std::is_same_v<T, std::int64_t>)
                if (v == 0 && text.front() == '-') negative_zeros_.push_back(row + i);
            values.push_back(v);
            ++seen;
        }
        rows_ += i - first;
        texts_seen_ += seen;
        return i;
    }

    // `run` for floats with a decimal comma, kept apart from the usual loops.
    template <class Texts>
    [[gnu::noinline]] std::size_t run_comma_floats(const Texts& texts, std::size_t i, std::size_t n) {
        return run(texts, i, n, reals_, [this](std::string_view t, double& v) { return comma_double(t, v); });
    }

    template <class T, class V>
    void push(std::vector<T>& values, V v) {
        values.push_back(v);
        ++rows_;
    }

    // Nulls are few as a rule: a bit each, in words made as far as the last one.
    void mark_null(std::size_t row) {
        const std::size_t word = row / 64;
        if (word >= null_words_.size()) null_words_.resize(std::max(word + 1, 2 * null_words_.size()));
        null_words_[word] |= std::uint64_t{1} << (row % 64);
    }

    // The usual case: a text that fits the type the column already has.
    bool add_fitting(std::string_view text) {
        switch (type_) {
            case DType::INT64: {
                std::int64_t v = 0;
                if (!detail::plain_int64(text, v)) return false;
                if (v == 0 && text.front() == '-') negative_zeros_.push_back(rows_);
                push(ints_, v);
                return true;
            }
            case DType::FLOAT64: {
                double v = 0.0;
                if (!(decimal_comma_ ? comma_double(text, v) : detail::plain_double(text, v))) return false;
                push(reals_, v);
                return true;
            }
            case DType::BOOL: {
                bool yes = false;
                if (!detail::bool_text(text, yes)) return false;
                push(flags_, yes);
                return true;
            }
            case DType::STRING:
                texts_.add(text);
                ++rows_;
                return true;
            default: return false;
        }
    }

    // With a decimal comma, numbers are read from the text with its comma as a point.
    std::string_view dotted(std::string_view text) { return comma_as_point(text, comma_scratch_); }
    bool comma_double(std::string_view text, double& v) { return detail::plain_double(dotted(text), v); }

    // Any text: infer, widen the column if needed, convert.
    void add_other(std::string_view text);
    // add_other by the reading grammar.
    void add_other_strict(std::string_view text);
    // Any text of a column of given type: its value, or null and a bad text.
    void add_given(std::string_view text);
    void widen(DType wider, std::size_t rows);

    // The null mask handed to the column.
    Bitmap mask() const;

    DType type_ = DType::NULL_TYPE;
    std::size_t rows_ = 0;
    std::size_t room_ = 0;                   // rows expected
    std::vector<std::uint64_t> null_words_;  // a set bit for each null row
    std::vector<std::int64_t> ints_;
    std::vector<double> reals_;
    std::vector<bool> flags_;
    TextCellsBuilder texts_;
    std::vector<std::size_t> negative_zeros_;  // int64 rows whose text was a signed zero
    std::size_t texts_seen_ = 0;               // non-empty texts so far
    std::size_t refetch_ = 0;
    bool given_ = false;
    bool decimal_comma_ = false;
    bool strict_ = false;
    const NullTexts* nulls_ = nullptr;
    std::optional<BadText> bad_;
    std::string comma_scratch_;
    bool piece_ = false;
};

}  // namespace tolvi::csv_detail
