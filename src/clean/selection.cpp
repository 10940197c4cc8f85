#include "clean/selection.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "core/platform.hpp"

namespace tolvi::detail {
namespace {

// The bits of the chosen rows, packed in row order.
BitWords gather_bits(const BitWords& src, const RowSelection& rows) {
    BitWords out((rows.count + 63) / 64, 0);
    std::size_t k = 0;  // bits written so far
    for (std::size_t w = 0; w < rows.taken.size(); ++w) {
        std::uint64_t taken = rows.taken[w];
        if (taken == 0) continue;
        std::uint64_t packed = src[w];
        unsigned width = 64;
        if (taken != ~std::uint64_t{0}) {
            const std::uint64_t bits = packed;
            packed = 0;
            width = 0;
            for (; taken != 0; taken &= taken - 1, ++width) {
                packed |= ((bits >> std::countr_zero(taken)) & 1) << width;
            }
        }
        const unsigned offset = k % 64;
        out[k / 64] |= packed << offset;
        if (offset + width > 64) out[k / 64 + 1] |= packed >> (64 - offset);
        k += width;
    }
    return out;
}

// Values of the chosen rows; a null row gets T{} (the placeholder), as an
// append of the null cell would give. `nulls` is null when no chosen row is null.
template <class T>
std::vector<T> gather_values(const std::vector<T>& src, const BitWords* nulls, const RowSelection& rows) {
    std::vector<T> out;
    out.reserve(rows.count);
    platform::advise_huge_pages(out.data(), out.capacity() * sizeof(T));
    if (nulls == nullptr) {
        for_each_bit(rows.taken, [&](std::size_t r) { out.push_back(src[r]); });
    } else {
        for_each_bit(rows.taken, [&](std::size_t r) {
            if (bit_at(*nulls, r)) out.emplace_back();
            else out.push_back(src[r]);
        });
    }
    return out;
}

std::vector<bool> gather_values(const std::vector<bool>& src, const BitWords* nulls,
                                const RowSelection& rows) {
    BitWords values = words_of(src, rows.end);
    if (nulls != nullptr) {
        for (std::size_t k = 0; k < values.size(); ++k) values[k] &= ~(*nulls)[k];
    }
    return bits_of(gather_bits(values, rows), rows.count);
}

// Views of the chosen rows into the same blocks: no text is copied.
TextCells gather_texts(const TextCells& src, const BitWords* nulls, const RowSelection& rows) {
    const auto& cells = src.cells();
    TextViews out;
    out.reserve(rows.count);
    if (nulls == nullptr) {
        for_each_bit(rows.taken, [&](std::size_t r) { out.push_back(cells[r]); });
    } else {
        for_each_bit(rows.taken, [&](std::size_t r) { out.push_back(bit_at(*nulls, r) ? std::string_view() : cells[r]); });
    }
    return src.with_cells(std::move(out));
}

Column gather_column(const Column& column, const RowSelection& rows, bool known_null_free) {
    if (rows.count == 0) return Column(column.name(), column.dtype());
    column.assert_type_consistency();
    // The bits end at the last taken row.
    if (rows.end > column.size()) throw std::out_of_range("Column index out of range");

    // A NULL_TYPE column reads null at every row, so every taken row is null.
    if (column.dtype() == DType::NULL_TYPE) {
        return Column(column.name(), column.dtype(), std::monostate{},
                      std::vector<bool>(rows.count, true));
    }
    BitWords nulls;
    bool any_taken_null = false;
    if (!known_null_free) nulls = words_of(column.null_mask(), rows.end);
    for (std::size_t k = 0; k < nulls.size(); ++k) any_taken_null |= (nulls[k] & rows.taken[k]) != 0;
    const BitWords* taken_nulls = any_taken_null ? &nulls : nullptr;
    std::vector<bool> mask = any_taken_null ? bits_of(gather_bits(nulls, rows), rows.count)
                                            : std::vector<bool>(rows.count, false);
    if (column.dtype() == DType::STRING) {
        return Column(column.name(), gather_texts(*column.texts(), taken_nulls, rows), std::move(mask));
    }
    ColumnData data = std::visit(
        [&](const auto& src) -> ColumnData {
            using S = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<S, std::monostate>) return std::monostate{};
            else return gather_values(src, taken_nulls, rows);
        },
        column.data());
    return Column(column.name(), column.dtype(), std::move(data), std::move(mask));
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
    BitWords taken((rows.back() + 64) / 64, 0);
    for (std::size_t r : rows) taken[r / 64] |= std::uint64_t{1} << (r % 64);
    return of_words(std::move(taken));
}

RowSelection RowSelection::of_flags(const std::vector<std::uint8_t>& taken) {
    BitWords words((taken.size() + 63) / 64, 0);
    for (std::size_t r = 0; r < taken.size(); ++r) {
        words[r / 64] |= static_cast<std::uint64_t>(taken[r] & 1) << (r % 64);
    }
    return of_words(std::move(words));
}

RowSelection RowSelection::of_words(BitWords taken) {
    RowSelection selection;
    for (std::uint64_t w : taken) selection.count += static_cast<std::size_t>(std::popcount(w));
    // Rows after the last taken one are never read, so a shorter column may end there.
    std::size_t words = taken.size();
    while (words > 0 && taken[words - 1] == 0) --words;
    taken.resize(words);
    if (words > 0) {
        selection.end = (words - 1) * 64 + 64 - static_cast<std::size_t>(std::countl_zero(taken.back()));
    }
    selection.taken = std::move(taken);
    return selection;
}

Frame take_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
    return take_selected(frame, RowSelection::of_rows(rows));
}

Frame take_selected(const Frame& frame, const RowSelection& rows) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (std::size_t i = 0; i < frame.num_cols(); ++i) {
        const bool null_free = i < rows.null_free.size() && rows.null_free[i];
        out.push_back(gather_column(frame.column(i), rows, null_free));
    }
    return Frame(std::move(out));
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
