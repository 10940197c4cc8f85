/*
 * Implements the slow and rare paths of ColumnBuilder: configuring it, texts that do not fit the
 * current type, widening, appending worker pieces, recycling spares and finishing into a Column.
 * add_other and add_other_strict infer a text's type, widen the column first if that type is
 * wider, then convert; add_given keeps a given type and turns unreadable texts into nulls. widen
 * moves stored values into the new type's vector and frees the others. append shifts a piece's
 * values and null bits to this column's rows. recycle empties a builder for reuse, so configure
 * must follow it.
 */
#include "csv/column_builder.hpp"

#include "core/platform.hpp"

namespace tolvi::csv_detail {
namespace {

// Readies the storage of a vector that is about to be filled: huge pages
// where they fit, and every page mapped in at once.
template <class T>
void ready_storage(const std::vector<T>& v, bool piece) {
    if (piece) return;  // small, and soon handed over
    // Capacity rather than size: the whole reservation is advised and faulted in, since the rows
    // still to come will fill it.
    const std::size_t bytes = v.capacity() * sizeof(T);
    platform::advise_huge_pages(v.data(), bytes);
    platform::prefault(v.data(), bytes);
}

template <class T>
void placeholders(std::vector<T>& v, std::size_t room, std::size_t rows, bool piece) {
    v.reserve(room);
    // ready_storage calls data(), which std::vector<bool> does not have; if constexpr keeps that
    // call from being instantiated for bool.
    if constexpr (!std::is_same_v<T, bool>) ready_storage(v, piece);  // bits are few pages anyway
    // Earlier rows get default values here; they are either null already or have their texts
    // fetched again later.
    v.resize(rows);
}

// Spare room left by a generous row estimate, or by growth, is given back:
// a finished column keeps no more than a few percent and a few rows unused.
template <class T>
std::vector<T> fitted(std::vector<T> v) {
    // With 3200 rows the allowance is 3200/32 + 64 = 164: a capacity of 3400 (200 spare) is
    // shrunk, one of 3300 (100 spare) is kept.
    if (v.capacity() - v.size() > v.size() / 32 + 64) v.shrink_to_fit();
    return v;
}

}  // namespace

void ColumnBuilder::configure(const ColumnOptions& options) {
    decimal_comma_ = options.decimal_comma;
    strict_ = options.strict;
    // An empty null set is treated as none, so add_all skips the NullMapped wrapper.
    nulls_ = options.nulls != nullptr && !options.nulls->empty() ? options.nulls : nullptr;
    if (options.given) {
        // Widening at row 0 reserves and readies storage for room_, which is why reserve must come
        // before configure.
        widen(*options.given, 0);
        given_ = true;
    }
}

void ColumnBuilder::refetch(std::size_t row, std::string_view text) {
    if (nulls_ != nullptr && nulls_->matches(text)) return;
    // Rows at or past refetch_ already hold their texts; an empty text stays null.
    if (row < refetch_ && !text.empty()) {
        texts_.set(row, text);
        const std::size_t word = row / 64;
        // mark_null only creates words up to the last null row, so a word that was never created
        // means the row has no null bit to clear.
        if (word < null_words_.size()) null_words_[word] &= ~(std::uint64_t{1} << (row % 64));
    }
}

Column ColumnBuilder::finish(const std::string& name) && {
    switch (type_) {
        case DType::INT64: return Column::from_values(name, type_, fitted(std::move(ints_)), mask());
        case DType::FLOAT64: return Column::from_values(name, type_, fitted(std::move(reals_)), mask());
        case DType::BOOL: return Column::from_values(name, type_, fitted(std::move(flags_)), mask());
        default:
            // A column with no text at all is a string column of nulls: no texts are kept.
            texts_.fit();
            return Column::from_texts(name, std::move(texts_).finish(), mask());
    }
}

void ColumnBuilder::add_given(std::string_view text) {
    switch (type_) {
        case DType::INT64: {
            std::int64_t v = 0;
            // A text that fails gets a placeholder value; after the switch it is recorded and
            // marked null.
            if (given_value(text, v, strict_, decimal_comma_)) return push(ints_, v);
            ints_.push_back(0);
            break;
        }
        case DType::FLOAT64: {
            double v = 0.0;
            if (given_value(text, v, strict_, decimal_comma_)) return push(reals_, v);
            reals_.push_back(0.0);
            break;
        }
        case DType::BOOL: {
            bool v = false;
            if (given_value(text, v, strict_, decimal_comma_)) return push(flags_, v);
            flags_.push_back(false);
            break;
        }
        default: texts_.add(text); ++rows_; return;
    }
    // Only the first failure is kept, so later bad texts do not replace the one reported.
    if (!bad_) bad_ = BadText{rows_, std::string(text)};
    mark_null(rows_++);
}

void ColumnBuilder::add_other(std::string_view text) {
    if (given_) return add_given(text);
    if (strict_) return add_other_strict(text);
    const std::size_t row = rows_;
    // With a decimal comma, the type is inferred with the comma read as a point, so "1,5" infers
    // as float64.
    const DType wider = promote(type_, infer_text(decimal_comma_ ? dotted(text) : text));
    // Widening happens before conversion, so the value lands in the new type's vector at row
    // `row`.
    if (wider != type_) widen(wider, row);
    switch (type_) {
        case DType::INT64: {
            std::int64_t v = 0;
            detail::parse_int64(text, v);  // an INT64 text always converts
            // "-0" parses to 0. The row is kept so that widening to float64 restores -0.0.
            if (v == 0 && text.find('-') != std::string_view::npos) negative_zeros_.push_back(row);
            return push(ints_, v);
        }
        case DType::FLOAT64: {
            double v = 0.0;
            if (detail::parse_double(decimal_comma_ ? dotted(text) : text, v)) return push(reals_, v);
            reals_.push_back(0.0);  // out of range: null
            mark_null(rows_++);
            return;
        }
        case DType::BOOL: {
            bool yes = false;
            return push(flags_, detail::bool_text(text, yes) && yes);
        }
        default: texts_.add(text); ++rows_; return;
    }
}

void ColumnBuilder::add_other_strict(std::string_view text) {
    const std::size_t row = rows_;
    const DType wider = promote(type_, infer_strict(text, decimal_comma_));
    if (wider != type_) widen(wider, row);
    // A text the column's type holds reads as that type: an int64 text as a
    // float64 too.
    switch (type_) {
        case DType::INT64: {
            std::int64_t v = 0;
            detail::strict_int64(text, v);
            if (v == 0 && text.find('-') != std::string_view::npos) negative_zeros_.push_back(row);
            return push(ints_, v);
        }
        case DType::FLOAT64: {
            double v = 0.0;
            detail::strict_double(text, v, decimal_comma_);
            return push(reals_, v);
        }
        case DType::BOOL: {
            bool yes = false;
            detail::strict_bool(text, yes);
            return push(flags_, yes);
        }
        default: texts_.add(text); ++rows_; return;
    }
}

void ColumnBuilder::widen(DType wider, std::size_t rows) {
    // The room is at least `rows`, so the rows already stored fit without growing.
    const std::size_t room = std::max(room_, rows);
    if (type_ == DType::INT64 && wider == DType::FLOAT64) {
        reals_.reserve(room);
        ready_storage(reals_, piece_);
        // Each int64 converts to its double, in order, so row indices stay the same.
        reals_.assign(ints_.begin(), ints_.end());
        for (const auto r : negative_zeros_) reals_[r] = -0.0;
    } else {
        // Every earlier row is null (from NULL_TYPE) or its text is needed again (to STRING).
        if (wider == DType::STRING && texts_seen_ != 0) refetch_ = rows;
        switch (wider) {
            case DType::INT64: placeholders(ints_, room, rows, piece_); break;
            case DType::FLOAT64: placeholders(reals_, room, rows, piece_); break;
            case DType::BOOL: placeholders(flags_, room, rows, piece_); break;
            default:
                texts_.reserve(room);
                texts_.cells().resize(rows);
                break;
        }
    }
    // Swapping with an empty vector releases the storage; clear() would keep the capacity.
    if (wider != DType::INT64) std::vector<std::int64_t>().swap(ints_);
    if (wider != DType::FLOAT64) std::vector<double>().swap(reals_);
    if (wider != DType::BOOL) std::vector<bool>().swap(flags_);
    // Negative zeros only matter to an int64 column, and a float64 widening has just applied them.
    negative_zeros_.clear();
    type_ = wider;
}

void ColumnBuilder::append(ColumnBuilder&& piece) {
    const DType wider = promote(type_, piece.type_);
    // The column widens first, so the switch below sees the wider type.
    if (wider != type_) widen(wider, rows_);
    const std::size_t n = piece.rows_;
    const std::size_t at = rows_;
    switch (type_) {
        case DType::INT64:
            if (piece.type_ == DType::INT64) ints_.insert(ints_.end(), piece.ints_.begin(), piece.ints_.end());
            else ints_.resize(at + n);
            // The piece's row numbers are offsets within the piece, so they shift by `at`.
            for (const auto r : piece.negative_zeros_) negative_zeros_.push_back(at + r);
            break;
        case DType::FLOAT64:
            if (piece.type_ == DType::FLOAT64) {
                reals_.insert(reals_.end(), piece.reals_.begin(), piece.reals_.end());
            } else if (piece.type_ == DType::INT64) {
                // The same doubles as the widening of a column would give.
                reals_.insert(reals_.end(), piece.ints_.begin(), piece.ints_.end());
                for (const auto r : piece.negative_zeros_) reals_[at + r] = -0.0;
            } else {
                reals_.resize(at + n);
            }
            break;
        case DType::BOOL:
            if (piece.type_ == DType::BOOL) flags_.insert(flags_.end(), piece.flags_.begin(), piece.flags_.end());
            else flags_.resize(at + n);
            break;
        case DType::STRING:
            if (piece.type_ == DType::STRING) texts_.append(std::move(piece.texts_));
            else texts_.cells().resize(at + n);
            break;
        // A NULL_TYPE column stores nothing but its null bits.
        default: break;
    }
    // The piece's null rows, its words shifted to this column's rows.
    const std::size_t shift = at % 64;
    // For example, with at = 100 the shift is 36: piece word w lands in word 1 + w shifted up by
    // 36, and its top 36 bits spill into the next word as bits >> 28.
    for (std::size_t w = 0; w < piece.null_words_.size(); ++w) {
        const std::uint64_t bits = piece.null_words_[w];
        if (bits == 0) continue;
        const std::size_t word = at / 64 + w;
        // The resize makes room for word + 1, which the spill may write, and at least doubles the
        // size to avoid growing per word.
        if (word + 1 >= null_words_.size()) null_words_.resize(std::max(word + 2, 2 * null_words_.size()));
        null_words_[word] |= bits << shift;
        if (shift != 0) null_words_[word + 1] |= bits >> (64 - shift);
    }
    rows_ = at + n;
    texts_seen_ += piece.texts_seen_;
}

void ColumnBuilder::recycle() {
    type_ = DType::NULL_TYPE;
    rows_ = 0;
    // clear() keeps capacity, so the next chunk reuses this storage; piece_ is left as it is.
    null_words_.clear();
    ints_.clear();
    reals_.clear();
    flags_.clear();
    texts_.cells().clear();
    negative_zeros_.clear();
    texts_seen_ = 0;
    refetch_ = 0;
    // The options too: the next use configures the builder afresh.
    given_ = false;
    decimal_comma_ = false;
    strict_ = false;
    nulls_ = nullptr;
    bad_.reset();
}

Bitmap ColumnBuilder::mask() const { return Bitmap(null_words_, rows_); }

}  // namespace tolvi::csv_detail
