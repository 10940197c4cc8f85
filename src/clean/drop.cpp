// Dropping rows with nulls and duplicate rows.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "clean/selection.hpp"
#include "core/parallel.hpp"
#include "core/run_control.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi {
namespace {

// ---- drop_nulls --------------------------------------------------------------

detail::RowSelection rows_without_nulls(const Frame& frame, const std::vector<std::size_t>& positions) {
    const std::size_t n = frame.num_rows();
    const auto columns = detail::distinct(positions);
    bool ragged = false;
    for (std::size_t p : columns) ragged = ragged || frame.column(p).size() < n;

    if (!ragged) {
        Bitmap kept(n, true);
        for (std::size_t p : columns) kept.and_not(frame.column(p).null_bits());
        auto selection = detail::RowSelection::of_bits(kept);
        selection.null_free = detail::selected_flags(frame, columns);
        return selection;
    }
    // A short column fails where the row-by-row visit reaches past its end.
    std::vector<std::uint8_t> kept(n, 1);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t p : positions) {
            if (frame.column(p).is_null(r)) {
                kept[r] = 0;
                break;
            }
        }
    }
    return detail::RowSelection::of_flags(kept);
}

// ---- drop_duplicates -----------------------------------------------------------

enum class Keep { first, last, none };

Keep parse_keep(const std::string& keep) {
    if (keep == "first") return Keep::first;
    if (keep == "last") return Keep::last;
    if (keep == "none") return Keep::none;
    throw std::invalid_argument("keep must be 'first', 'last', or 'none'");
}

constexpr std::uint64_t kNullHash = 0x5bd1e9955bd1e995ULL;
constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;

std::uint64_t finalize(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Doubles are equal by exact value, except that -0.0 and 0.0 differ and every
// NaN of one sign is the same: their bit patterns with NaNs made canonical.
std::uint64_t double_key(double v) {
    if (v != v) return std::signbit(v) ? 0xfff8000000000000ULL : 0x7ff8000000000000ULL;
    return std::bit_cast<std::uint64_t>(v);
}

std::uint64_t value_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
std::uint64_t value_hash(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::uint64_t value_hash(double v) { return double_key(v); }
std::uint64_t value_hash(bool v) { return v ? 2 : 1; }

bool value_equal(std::string_view a, std::string_view b) { return a == b; }
bool value_equal(std::int64_t a, std::int64_t b) { return a == b; }
bool value_equal(double a, double b) { return double_key(a) == double_key(b); }
bool value_equal(bool a, bool b) { return a == b; }

// The selected columns of the frame as typed storage, for hashing and
// comparing rows. NULL_TYPE columns and columns of nulls alone read null
// everywhere and so never tell two rows apart: they are left out.
class RowKeys {
public:
    RowKeys(const Frame& frame, const std::vector<std::size_t>& positions) {
        for (std::size_t p : detail::distinct(positions)) {
            const Column& column = frame.column(p);
            if (column.dtype() == DType::NULL_TYPE || column.null_bits().all()) continue;
            any_compact_ = any_compact_ || column.compact();
            if (column.dtype() == DType::STRING) {
                texts_.push_back(column.stored_texts());
                columns_.push_back({&column.null_bits(), texts_.back().get(), column.compact(), &column, Bitmap()});
                continue;
            }
            std::visit(
                [&](const auto& values) {
                    using S = std::decay_t<decltype(values)>;
                    if constexpr (std::is_same_v<S, std::vector<bool>>) {
                        columns_.push_back({&column.null_bits(), &values, column.compact(), &column, Bitmap(values)});
                    } else if constexpr (!std::is_same_v<S, std::monostate> && !std::is_same_v<S, std::vector<std::string>>) {
                        columns_.push_back({&column.null_bits(), &values, column.compact(), &column, Bitmap()});
                    }
                },
                column.stored_values());
        }
    }

    // Combines every selected cell of rows [begin, end) into h[begin, end).
    void hash_rows(std::uint64_t* h, std::size_t begin, std::size_t end) const {
        std::fill(h + begin, h + end, 0);
        for (const auto& key : columns_) {
            std::visit(
                [&](const auto* values) {
                    if constexpr (std::is_same_v<decltype(values), const std::vector<bool>*>) {
                        mix_column(h, begin, end, *key.column, key.bits);
                    } else {
                        mix_column(h, begin, end, *key.column, *values);
                    }
                },
                key.values);
        }
    }

    bool equal(std::size_t a, std::size_t b) const { return any_compact_ ? equal_in<true>(a, b) : equal_in<false>(a, b); }

private:
    // Rows a and b of every key column; a compact column's values are found
    // by rank, and a frame without one is not slowed by asking.
    template <bool AnyCompact>
    bool equal_in(std::size_t a, std::size_t b) const {
        for (const auto& key : columns_) {
            const bool null_a = (*key.nulls)[a];
            if (null_a != (*key.nulls)[b]) return false;
            if (null_a) continue;
            const std::size_t ia = AnyCompact && key.compact ? key.column->value_index(a) : a;
            const std::size_t ib = AnyCompact && key.compact ? key.column->value_index(b) : b;
            const bool same = std::visit(
                [ia, ib](const auto* values) { return value_equal((*values)[ia], (*values)[ib]); },
                key.values);
            if (!same) return false;
        }
        return true;
    }

    using Values = std::variant<const TextCells*, const std::vector<std::int64_t>*,
                                const std::vector<double>*, const std::vector<bool>*>;
    struct KeyColumn {
        const Bitmap* nulls;
        Values values;
        bool compact;  // values of the non-null rows only
        const Column* column;
        Bitmap bits;  // a BOOL column's values, for hashing
    };

    // Mixes the cells of rows [begin, end) into their hashes. A compact
    // column's values follow one another over its non-null rows.
    template <class Values>
    static void mix_column(std::uint64_t* h, std::size_t begin, std::size_t end, const Column& column,
                           const Values& values) {
        const auto nulls = column.null_bits().reader();
        const auto mix = [h](std::size_t r, std::uint64_t cell) { h[r] = (std::rotl(h[r], 23) ^ cell) * kMultiplier; };
        if (column.compact()) {
            std::size_t k = begin == 0 ? 0 : column.value_index(begin);
            for (std::size_t r = begin; r < end; ++r) mix(r, nulls[r] ? kNullHash : value_hash(values[k++]));
        } else {
            for (std::size_t r = begin; r < end; ++r) mix(r, nulls[r] ? kNullHash : value_hash(values[r]));
        }
    }
    std::vector<KeyColumn> columns_;
    std::vector<std::shared_ptr<const TextCells>> texts_;
    bool any_compact_ = false;
};

// Rows hashed at a time by one thread.
constexpr std::size_t kHashBlock = std::size_t{1} << 16;

// The finished hash of every row, blocks of rows on the run's threads.
std::vector<std::uint64_t> row_hashes(const RowKeys& keys, std::size_t n, unsigned threads) {
    std::vector<std::uint64_t> hashes(n);
    detail::parallel_for((n + kHashBlock - 1) / kHashBlock, threads, [&](std::size_t b) {
        const std::size_t begin = b * kHashBlock;
        const std::size_t end = std::min(n, begin + kHashBlock);
        keys.hash_rows(hashes.data(), begin, end);
        for (std::size_t r = begin; r < end; ++r) hashes[r] = finalize(hashes[r]);
    });
    return hashes;
}

// Sets head[r], the first row equal to row r, for the rows of `rows` (in
// ascending order; every row equal to one of them among them too), with an
// open-addressing table of group heads and a hash tag per slot to skip most
// row comparisons.
template <class Index, class Rows>
void find_heads(const RowKeys& keys, const std::vector<std::uint64_t>& hashes, const Rows& rows,
                std::vector<Index>& head) {
    struct Slot {
        Index row_plus_one;
        std::uint32_t tag;
    };
    const std::size_t n = rows.size();
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, 2 * n));
    const std::size_t slot_mask = capacity - 1;
    std::vector<Slot> table(capacity, Slot{0, 0});
    // The table is far larger than the caches, so the slot of a row a little
    // ahead is fetched early.
    constexpr std::size_t kAhead = 16;
    for (std::size_t j = 0; j < n; ++j) {
        if (j % kHashBlock == kHashBlock - 1) detail::checkpoint();
#if defined(__GNUC__)
        if (j + kAhead < n) __builtin_prefetch(&table[hashes[rows[j + kAhead]] & slot_mask]);
#endif
        const std::size_t r = rows[j];
        const std::uint64_t h = hashes[r];
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t i = h & slot_mask;
        for (;;) {
            Slot& slot = table[i];
            if (slot.row_plus_one == 0) {
                slot = Slot{static_cast<Index>(r + 1), tag};
                head[r] = static_cast<Index>(r);
                break;
            }
            if (slot.tag == tag && keys.equal(slot.row_plus_one - 1, r)) {
                head[r] = slot.row_plus_one - 1;
                break;
            }
            i = (i + 1) & slot_mask;
        }
    }
}

// Marks the kept rows of `rows` (closed under equality, as for find_heads).
// `scratch` holds one entry per row of the frame; only those of `rows` are used.
template <class Index, class Rows>
void mark_kept(const Rows& rows, const std::vector<Index>& head, Keep keep, std::vector<Index>& scratch,
               std::vector<std::uint8_t>& taken) {
    if (keep == Keep::first) {
        for (const std::size_t r : rows) taken[r] = head[r] == r;
    } else if (keep == Keep::last) {
        for (const std::size_t r : rows) scratch[head[r]] = static_cast<Index>(r);
        for (const std::size_t r : rows) taken[r] = scratch[head[r]] == r;
    } else {
        // Counts saturate at 2: only "exactly one" matters.
        for (const std::size_t r : rows) scratch[head[r]] = 0;
        for (const std::size_t r : rows) {
            auto& c = scratch[head[r]];
            if (c < 2) ++c;
        }
        for (const std::size_t r : rows) taken[r] = scratch[head[r]] == 1;
    }
}

// Rows 0 .. n-1 as the row list of one part (a range that not every
// standard library offers indexing on, so written out).
struct AllRows {
    std::size_t n;
    std::size_t size() const { return n; }
    std::size_t operator[](std::size_t i) const { return i; }
    struct Iterator {
        std::size_t i;
        std::size_t operator*() const { return i; }
        Iterator& operator++() {
            ++i;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i != other.i; }
    };
    Iterator begin() const { return {0}; }
    Iterator end() const { return {n}; }
};

template <class Index>
detail::RowSelection unique_rows(const RowKeys& keys, std::size_t n, Keep keep) {
    const std::vector<std::uint64_t> hashes = row_hashes(keys, n, 1);
    const AllRows rows{n};
    std::vector<Index> head(n);
    find_heads(keys, hashes, rows, head);
    std::vector<std::uint8_t> taken(n, 0);
    std::vector<Index> scratch(keep == Keep::first ? 0 : n);
    mark_kept(rows, head, keep, scratch, taken);
    return detail::RowSelection::of_flags(taken);
}

// On several threads: equal rows have equal hashes, so the rows are split by
// the top bits of their hashes into parts that share no group, and each part
// is deduplicated on its own, its rows in ascending order. Every row gets the
// same head as on one thread, hence the same rows are kept.
template <class Index>
detail::RowSelection unique_rows_parallel(const RowKeys& keys, std::size_t n, Keep keep, unsigned threads) {
    const std::vector<std::uint64_t> hashes = row_hashes(keys, n, threads);
    const unsigned part_bits = static_cast<unsigned>(std::bit_width(std::bit_ceil(threads * 8u) - 1));
    const std::size_t parts = std::size_t{1} << part_bits;
    const auto part_of = [&](std::size_t r) { return static_cast<std::size_t>(hashes[r] >> (64 - part_bits)); };

    // Rows of each part in ascending order: counted per block, then placed.
    const std::size_t blocks = (n + kHashBlock - 1) / kHashBlock;
    std::vector<std::size_t> at(blocks * parts, 0);  // [block][part]: counts, then where the block's rows go
    detail::parallel_for(blocks, threads, [&](std::size_t b) {
        for (std::size_t r = b * kHashBlock; r < std::min(n, (b + 1) * kHashBlock); ++r) ++at[b * parts + part_of(r)];
    });
    std::vector<std::size_t> part_start(parts + 1, 0);
    for (std::size_t p = 0, offset = 0; p < parts; ++p) {
        part_start[p] = offset;
        for (std::size_t b = 0; b < blocks; ++b) offset += std::exchange(at[b * parts + p], offset);
        part_start[p + 1] = offset;
    }
    std::vector<Index> order(n);
    detail::parallel_for(blocks, threads, [&](std::size_t b) {
        for (std::size_t r = b * kHashBlock; r < std::min(n, (b + 1) * kHashBlock); ++r)
            order[at[b * parts + part_of(r)]++] = static_cast<Index>(r);
    });

    std::vector<Index> head(n);
    std::vector<std::uint8_t> taken(n, 0);
    std::vector<Index> scratch(keep == Keep::first ? 0 : n);
    detail::parallel_for(parts, threads, [&](std::size_t p) {
        const std::span<const Index> rows(order.data() + part_start[p], part_start[p + 1] - part_start[p]);
        find_heads(keys, hashes, rows, head);
        mark_kept(rows, head, keep, scratch, taken);
    });
    return detail::RowSelection::of_flags(taken);
}

// Below this many rows one thread is quicker than starting more.
constexpr std::size_t kParallelRows = std::size_t{1} << 16;

template <class Index>
detail::RowSelection kept_rows(const RowKeys& keys, std::size_t n, Keep keep) {
    const unsigned threads = detail::run_threads();
    if (threads > 1 && n >= kParallelRows) return unique_rows_parallel<Index>(keys, n, keep, threads);
    return unique_rows<Index>(keys, n, keep);
}

}  // namespace

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const auto positions = detail::resolve_subset(frame, subset);
    return detail::take_selected(frame, rows_without_nulls(frame, positions));
}

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    const auto positions = detail::resolve_subset(frame, subset);
    const Keep mode = parse_keep(keep);
    detail::check_rows_readable(frame, positions);
    const std::size_t n = frame.num_rows();
    if (n == 0) return detail::take_selected(frame, detail::RowSelection{});
    const RowKeys keys(frame, positions);
    const auto kept = n < std::numeric_limits<std::uint32_t>::max() ? kept_rows<std::uint32_t>(keys, n, mode)
                                                                    : kept_rows<std::uint64_t>(keys, n, mode);
    return detail::take_selected(frame, kept);
}

}  // namespace tolvi
