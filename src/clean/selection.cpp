#include "clean/selection.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "core/platform.hpp"

namespace tolvi::detail {
namespace {

// How the chosen rows of one column are gathered.
struct Gather {
    const Column& column;
    const RowSelection& rows;
    bool any_taken_null;  // false: no taken row is null, the mask need not be read
    bool compact_out;     // the result keeps the values of its non-null rows only
    std::size_t stored;   // values the result keeps
};

// Values of the chosen rows, in row order. A null row gets T{} (the
// placeholder, as an append of the null cell would give), or nothing when
// the result is compact. A compact source holds its non-null rows' values
// only, found by their rank among the non-null rows.
template <class Values>
Values gather_values(const Values& src, const Gather& g) {
    using T = typename Values::value_type;
    Values out;
    out.reserve(g.stored);
    if constexpr (!std::is_same_v<T, bool>) platform::advise_huge_pages(out.data(), out.capacity() * sizeof(T));
    const auto nulls = g.column.null_bits().reader();
    const bool placeholders = !g.compact_out;
    const auto null_row = [&out, placeholders] {
        if (placeholders) out.push_back(T{});
    };
    if (g.column.compact()) {
        ClearRank rank(g.column.null_bits());
        g.rows.taken.for_each_set([&](std::size_t r) {
            if (nulls[r]) null_row();
            else out.push_back(src[rank(r)]);
        });
    } else if (!g.any_taken_null) {
        g.rows.taken.for_each_set([&](std::size_t r) { out.push_back(src[r]); });
    } else {
        g.rows.taken.for_each_set([&](std::size_t r) {
            if (nulls[r]) null_row();
            else out.push_back(src[r]);
        });
    }
    return out;
}

// Bools of one value per row go a word at a time.
std::vector<bool> gather_values(const std::vector<bool>& src, const Gather& g) {
    if (g.column.compact() || g.compact_out) return gather_values<std::vector<bool>>(src, g);
    Bitmap values(src);
    if (g.any_taken_null) values.and_not(g.column.null_bits());
    return values.select(g.rows.taken).to_bools();
}

Column gather_column(const Column& column, const RowSelection& rows, bool known_null_free) {
    if (rows.count == 0) return Column(column.name(), column.dtype());
    column.assert_type_consistency();
    // The bits end at the last taken row.
    if (rows.end() > column.size()) throw std::out_of_range("Column index out of range");

    // A NULL_TYPE column reads null at every row, so every taken row is null.
    if (column.dtype() == DType::NULL_TYPE) {
        return Column::from_values(column.name(), column.dtype(), std::monostate{}, Bitmap(rows.count, true));
    }
    Bitmap nulls = known_null_free ? Bitmap(rows.count) : column.null_bits().select(rows.taken);
    const std::size_t null_rows = known_null_free ? 0 : nulls.count();
    const bool compact_out = Column::stores_compact(null_rows, rows.count);
    const Gather g{column, rows, null_rows != 0, compact_out, compact_out ? rows.count - null_rows : rows.count};
    if (column.dtype() == DType::STRING) {
        const auto texts = column.stored_texts();
        return Column::from_texts(column.name(), texts->with_cells(gather_values(texts->cells(), g)), std::move(nulls));
    }
    ColumnData data = std::visit(
        [&](const auto& src) -> ColumnData {
            using S = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<S, std::monostate>) return std::monostate{};
            else return gather_values(src, g);
        },
        column.stored_values());
    return Column::from_values(column.name(), column.dtype(), std::move(data), std::move(nulls));
}

}  // namespace

std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset) {
    std::vector<std::size_t> positions;
    if (!subset) {
        positions.reserve(frame.num_cols());
        for (std::size_t i = 0; i < frame.num_cols(); ++i) positions.push_back(i);
        return positions;
    }
    positions.reserve(subset->size());
    for (const auto& name : *subset) positions.push_back(frame.column_index(name));
    return positions;
}

std::vector<bool> selected_flags(const Frame& frame, const std::vector<std::size_t>& positions) {
    std::vector<bool> flags(frame.num_cols(), false);
    for (std::size_t p : positions) flags[p] = true;
    return flags;
}

std::vector<std::size_t> distinct(const std::vector<std::size_t>& positions) {
    std::vector<std::size_t> out;
    std::vector<bool> seen;
    for (std::size_t p : positions) {
        if (p >= seen.size()) seen.resize(p + 1, false);
        if (seen[p]) continue;
        seen[p] = true;
        out.push_back(p);
    }
    return out;
}

RowSelection RowSelection::of_rows(const std::vector<std::size_t>& rows) {
    if (rows.empty()) return RowSelection{};
    Bitmap taken(rows.back() + 1);
    for (std::size_t r : rows) taken.set(r);
    return of_bits(taken);
}

RowSelection RowSelection::of_flags(const std::vector<std::uint8_t>& taken) {
    std::vector<Bitmap::Word> words((taken.size() + 63) / 64, 0);
    for (std::size_t r = 0; r < taken.size(); ++r) {
        words[r / 64] |= static_cast<Bitmap::Word>(taken[r] & 1) << (r % 64);
    }
    return of_bits(Bitmap(std::move(words), taken.size()));
}

RowSelection RowSelection::of_bits(const Bitmap& taken) {
    RowSelection selection;
    selection.count = taken.count();
    // Rows after the last taken one are never read, so a shorter column may end there.
    std::size_t words = taken.word_count();
    while (words > 0 && taken.word(words - 1) == 0) --words;
    std::size_t end = 0;
    if (words > 0) end = (words - 1) * 64 + 64 - static_cast<std::size_t>(std::countl_zero(taken.word(words - 1)));
    selection.taken = Bitmap(std::vector<Bitmap::Word>(taken.words().begin(), taken.words().begin() + words), end);
    return selection;
}

Frame take_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
    return take_selected(frame, RowSelection::of_rows(rows));
}

Frame take_selected(const Frame& frame, const RowSelection& rows) {
    return build_columns(frame.num_cols(), [&](std::size_t i) {
        const bool null_free = i < rows.null_free.size() && rows.null_free[i];
        return gather_column(frame.column(i), rows, null_free);
    });
}

void check_rows_readable(const Frame& frame, const std::vector<std::size_t>& positions) {
    const std::size_t rows = frame.num_rows();
    if (rows == 0) return;
    // Row at which each column first fails; the smallest row fails first, and
    // within a row the earliest position.
    std::size_t fail_row = std::numeric_limits<std::size_t>::max();
    const Column* failing = nullptr;
    for (std::size_t p : positions) {
        const Column& column = frame.column(p);
        std::size_t row = std::numeric_limits<std::size_t>::max();
        try {
            column.assert_type_consistency();
            if (column.size() < rows) row = column.size();
        } catch (const std::logic_error&) {
            row = 0;
        }
        if (row < fail_row) {
            fail_row = row;
            failing = &column;
        }
    }
    if (failing == nullptr) return;
    failing->assert_type_consistency();
    throw std::out_of_range("Column index out of range");
}

}  // namespace tolvi::detail
