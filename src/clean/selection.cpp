#include "clean/selection.hpp"

#include <limits>
#include <stdexcept>
#include <type_traits>

namespace tolvi::detail {
namespace {

// Values of the chosen rows; a null row gets T{} (the placeholder), as an
// append of the null cell would give.
template <class T>
std::vector<T> gather_values(const std::vector<T>& src, const std::vector<bool>& mask,
                             const std::vector<std::size_t>& rows) {
    const std::size_t n = rows.size();
    if constexpr (std::is_same_v<T, std::string>) {
        std::vector<std::string> out;
        out.reserve(n);
        for (std::size_t r : rows) {
            if (mask[r]) out.emplace_back();
            else out.emplace_back(src[r]);
        }
        return out;
    } else {
        std::vector<T> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t r = rows[i];
            out[i] = mask[r] ? T{} : src[r];
        }
        return out;
    }
}

Column gather_column(const Column& column, const std::vector<std::size_t>& rows) {
    if (rows.empty()) return Column(column.name(), column.dtype());
    column.assert_type_consistency();
    if (rows.back() >= column.size()) throw std::out_of_range("Column index out of range");

    const auto& mask = column.null_mask();
    const std::size_t n = rows.size();
    std::vector<bool> out_mask(n);
    // A NULL_TYPE column reads null at every row, so every taken row is null.
    if (column.dtype() == DType::NULL_TYPE) {
        out_mask.assign(n, true);
        return Column(column.name(), column.dtype(), std::monostate{}, std::move(out_mask));
    }
    for (std::size_t i = 0; i < n; ++i) out_mask[i] = mask[rows[i]];
    ColumnData data = std::visit(
        [&](const auto& src) -> ColumnData {
            using S = std::decay_t<decltype(src)>;
            if constexpr (std::is_same_v<S, std::monostate>) return std::monostate{};
            else return gather_values(src, mask, rows);
        },
        column.data());
    return Column(column.name(), column.dtype(), std::move(data), std::move(out_mask));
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

Frame take_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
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
