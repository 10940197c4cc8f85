#include "clean/selection.hpp"

#include <limits>
#include <stdexcept>
#include <type_traits>

namespace tolvi::detail {
namespace {

// Values of the chosen rows; a null row gets T{} (the placeholder), as an
// append of the null cell would give.
// std::vector<bool> is filled through its iterator in order: per-bit indexing
// and push_back cost several times more.
template <class T>
std::vector<T> gather_values(const std::vector<T>& src, const std::vector<bool>& mask,
                             const RowSelection& rows) {
    const std::size_t n = rows.taken.size();
    auto bit = mask.begin();
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<bool> out(rows.count);
        auto dst = out.begin();
        auto value = src.begin();
        for (std::size_t r = 0; r < n; ++r, ++bit, ++value) {
            if (!rows.taken[r]) continue;
            *dst = !*bit && *value;
            ++dst;
        }
        return out;
    } else {
        std::vector<T> out;
        out.reserve(rows.count);
        for (std::size_t r = 0; r < n; ++r, ++bit) {
            if (!rows.taken[r]) continue;
            if (*bit) out.emplace_back();
            else out.push_back(src[r]);
        }
        return out;
    }
}

std::vector<bool> gather_mask(const std::vector<bool>& mask, const RowSelection& rows) {
    std::vector<bool> out(rows.count);
    auto dst = out.begin();
    auto bit = mask.begin();
    const std::size_t n = rows.taken.size();
    for (std::size_t r = 0; r < n; ++r, ++bit) {
        if (!rows.taken[r]) continue;
        *dst = *bit;
        ++dst;
    }
    return out;
}

Column gather_column(const Column& column, const RowSelection& rows) {
    if (rows.count == 0) return Column(column.name(), column.dtype());
    column.assert_type_consistency();
    // The flags end at the last taken row.
    if (rows.taken.size() > column.size()) throw std::out_of_range("Column index out of range");

    // A NULL_TYPE column reads null at every row, so every taken row is null.
    if (column.dtype() == DType::NULL_TYPE) {
        return Column(column.name(), column.dtype(), std::monostate{},
                      std::vector<bool>(rows.count, true));
    }
    const auto& mask = column.null_mask();
    ColumnData data = std::visit(
        [&](const auto& src) -> ColumnData {
            using S = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<S, std::monostate>) return std::monostate{};
            else return gather_values(src, mask, rows);
        },
        column.data());
    return Column(column.name(), column.dtype(), std::move(data), gather_mask(mask, rows));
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
    RowSelection selection;
    if (rows.empty()) return selection;
    selection.taken.assign(rows.back() + 1, 0);
    for (std::size_t r : rows) selection.taken[r] = 1;
    selection.count = rows.size();
    return selection;
}

RowSelection RowSelection::of_flags(std::vector<std::uint8_t> taken) {
    RowSelection selection;
    std::size_t end = 0;
    for (std::size_t r = 0; r < taken.size(); ++r) {
        selection.count += taken[r];
        if (taken[r]) end = r + 1;
    }
    // Rows after the last taken one are never read, so a shorter column may end there.
    taken.resize(end);
    selection.taken = std::move(taken);
    return selection;
}

Frame take_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
    return take_selected(frame, RowSelection::of_rows(rows));
}

Frame take_selected(const Frame& frame, const RowSelection& rows) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (const Column& column : frame.columns()) out.push_back(gather_column(column, rows));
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
