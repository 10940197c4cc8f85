#pragma once
// The rows of one long column split into ranges, on the threads that a
// column of a cleaning operation may use: a frame of fewer columns than
// threads gives each column's rows the threads the columns leave over.

#include <atomic>
#include <cstddef>

namespace tolvi::detail {

// Rows a range holds at least; tests lower it so that small columns split.
inline std::atomic<std::size_t>& least_range_rows() {
    static std::atomic<std::size_t> rows{std::size_t{1} << 16};
    return rows;
}

// Threads the rows of the column being built on this thread may use: 1
// unless a column build (build_columns) gave it more.
unsigned row_threads();

// Sets row_threads() on this thread for its scope.
class RowThreads {
public:
    explicit RowThreads(unsigned threads);
    ~RowThreads();
    RowThreads(const RowThreads&) = delete;
    RowThreads& operator=(const RowThreads&) = delete;

private:
    unsigned previous_;
};

// The number of ranges `rows` rows split into on row_threads() threads: 1
// for a column too short to split. Each range but the last is a whole
// number of 64-row words long.
std::size_t row_range_count(std::size_t rows);

// Range k of `count` ranges of `rows` rows: [first, last).
struct RowRange {
    std::size_t first;
    std::size_t last;
};
RowRange row_range(std::size_t rows, std::size_t count, std::size_t k);

}  // namespace tolvi::detail
