// Row ranges of one column (see row_ranges.hpp).
#include "clean/row_ranges.hpp"

#include <algorithm>

namespace tolvi::detail {
namespace {

thread_local unsigned this_thread_rows = 1;

}  // namespace

unsigned row_threads() { return this_thread_rows; }

RowThreads::RowThreads(unsigned threads) : previous_(this_thread_rows) { this_thread_rows = std::max(threads, 1u); }

RowThreads::~RowThreads() { this_thread_rows = previous_; }

std::size_t row_range_count(std::size_t rows) {
    const std::size_t threads = row_threads();
    const std::size_t least = std::max<std::size_t>(least_range_rows().load(std::memory_order_relaxed), 64);
    if (threads <= 1 || rows < 2 * least) return 1;
    // A few ranges per thread, so that a slow one evens out.
    return std::min(rows / least, 4 * threads);
}

RowRange row_range(std::size_t rows, std::size_t count, std::size_t k) {
    // Whole words: ranges never share a word of a bitmap.
    const std::size_t words = (rows + 63) / 64;
    const std::size_t per = (words + count - 1) / count;
    const std::size_t first = std::min(rows, k * per * 64);
    const std::size_t last = std::min(rows, (k + 1) * per * 64);
    return {first, last};
}

}  // namespace tolvi::detail
