#pragma once
// Machinery shared by the cleaning operations: subsets resolved to column
// positions, frames of chosen rows, and the column-by-column rewrite.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clean/row_ranges.hpp"
#include "core/parallel.hpp"
#include "core/run_control.hpp"
#include "tolvi/bitmap.hpp"
#include "tolvi/cleaning.hpp"
#include "tolvi/frame.hpp"

namespace tolvi::detail {

// Positions of the subset's names in the subset's order, repeats kept; every
// column when the subset is absent. A missing name throws std::out_of_range
// "Column not found: " + name.
std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset);

// Membership flags per column position: the hash set of positions, as a bitmap.
std::vector<bool> selected_flags(const Frame& frame, const std::vector<std::size_t>& positions);

// The positions without repeats, in first-seen order.
std::vector<std::size_t> distinct(const std::vector<std::size_t>& positions);

// Chosen rows as one bit per row, so that a gather runs over the storage in
// order without an index per row. The bits end at the last taken row.
struct RowSelection {
    Bitmap taken;
    std::size_t count = 0;  // taken rows
    // Per column position: true when no taken row of that column is null, as
    // known to whoever chose the rows (the mask is then not read). May be empty.
    std::vector<bool> null_free;

    std::size_t end() const { return taken.size(); }  // one past the last taken row

    static RowSelection of_rows(const std::vector<std::size_t>& rows);  // strictly ascending
    static RowSelection of_flags(const std::vector<std::uint8_t>& taken);  // 0 or 1 per row
    static RowSelection of_bits(const Bitmap& taken);
};

// A new frame holding the chosen rows of every column, in row order.
// Storage is gathered by type; a null row gets its type's placeholder.
Frame take_selected(const Frame& frame, const RowSelection& rows);
Frame take_rows(const Frame& frame, const std::vector<std::size_t>& rows);

// Fails as reading every row of the frame cell by cell through Column::at
// would: the first failing cell in row-major order, columns in `positions`
// order, decides between the consistency error and "Column index out of range".
void check_rows_readable(const Frame& frame, const std::vector<std::size_t>& positions);

// The typed stored values of an INT64, FLOAT64 or BOOL column: one per row,
// or one per non-null row when the column is compact (runs the consistency check).
template <class T>
const std::vector<T>& values_of(const Column& column) {
    return std::get<std::vector<T>>(column.stored_values());
}

// A frame of `count` columns, column i made by make(i) (returning a Column),
// on the run's threads (core/run_control.hpp). A failure is that of the first
// failing column in frame order, as a column-by-column loop would meet it.
//
// With fewer columns than threads, the threads left over go to the rows of
// each column (row_ranges.hpp). `working`: how many of the columns do work
// in proportion to their rows (the others are copies, which cost next to
// nothing), when fewer than all.
template <class Make>
Frame build_columns(std::size_t count, Make&& make, std::size_t working = SIZE_MAX) {
    std::vector<std::optional<Column>> built(count);
    const unsigned threads = run_threads();
    const std::size_t shares = std::max<std::size_t>(1, std::min(count, working));
    const unsigned per_column = std::max(1u, static_cast<unsigned>(threads / shares));
    parallel_loop(count, threads, [&](std::size_t i) {
        const RowThreads rows(per_column);
        built[i] = make(i);
    });
    std::vector<Column> out;
    out.reserve(count);
    for (auto& column : built) out.push_back(std::move(*column));
    return Frame(std::move(out));
}

// Column-wise rewrite: every selected column for which `rebuild` gives a
// replacement is replaced; every other column is cloned. `rebuild` takes a
// column and returns std::optional<Column> (nullopt: not eligible).
template <class Rebuild>
Frame rewrite_columns(const Frame& frame, const std::vector<bool>& selected, Rebuild&& rebuild) {
    return build_columns(frame.num_cols(), [&](std::size_t i) {
        const Column& column = frame.column(i);
        std::optional<Column> replacement;
        if (selected[i]) replacement = rebuild(column);
        return replacement ? std::move(*replacement) : column.clone();
    });
}

}  // namespace tolvi::detail
