#pragma once
// Shared by the fuzz targets: the input taken apart a byte at a time, a frame
// written out whole for comparison, and the check that ends a run.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tolvi/value_to_text.hpp"
#include "tolvi/frame.hpp"

namespace fuzz_support {

// Ends the run; libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// The same, with the detail made only when the check fails.
template <class Detail>
    requires std::invocable<Detail&>
void check(bool ok, std::string_view what, Detail&& detail) {
    if (!ok) fail(what, detail());
}

// The input bytes, consumed from the front. Past the end come bytes of a
// pseudo-random sequence seeded by the input, so that a short input can
// still make a large frame, the same each time.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        for (std::size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001b3ULL;
    }

    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() {
        if (pos_ < size_) return data_[pos_++];
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint8_t>(state_ >> 32);
    }
    // A number from 0 to n - 1 (n > 0).
    std::size_t below(std::size_t n) { return byte() % n; }
    bool flag() { return (byte() & 1) != 0; }
    std::uint64_t word() {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | byte();
        return w;
    }
    // Up to n bytes, fewer at the end.
    std::string_view take(std::size_t n) {
        const std::size_t k = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
        const std::string_view s(reinterpret_cast<const char*>(data_) + pos_, k);
        pos_ += k;
        return s;
    }
    std::string_view rest() { return take(size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// Checks what every frame must hold: each column agrees with its type and
// has the frame's number of rows.
inline void check_frame(const tolvi::Frame& f) {
    for (const auto& col : f.columns()) {
        try {
            col.assert_type_consistency();
        } catch (const std::exception&) {
            fail("column type and storage disagree", col.name());
        }
        check(col.size() == f.num_rows(), "columns of one frame differ in length", col.name());
        check(col.null_mask().size() == col.size(), "null mask length differs from the column's", col.name());
        check(f.column(f.column_index(col.name())).name() == col.name(), "name index points elsewhere", col.name());
    }
}

// Everything a caller can see of a column: name, type, nulls and values
// (doubles by their bits, so that NaN and -0.0 count). A column whose type
// label does not fit its storage shows its null flags only.
inline std::string describe(const tolvi::Column& col) {
    std::string out = col.name() + ":" + tolvi::dtype_to_string(col.dtype()) + "\n";
    bool consistent = true;
    try {
        col.assert_type_consistency();
    } catch (const std::logic_error&) {
        consistent = false;
        out += "<type does not fit storage>\n";
    }
    for (std::size_t r = 0; r < col.size(); ++r) {
        if (col.is_null(r)) {
            out += "<null>\n";
            continue;
        }
        if (!consistent) {
            out += "<value>\n";
            continue;
        }
        const tolvi::CellValue v = col.at(r);
        if (const double* d = std::get_if<double>(&v)) out += std::to_string(std::bit_cast<std::uint64_t>(*d));
        else out += "[" + tolvi::cell_to_text(v) + "]";
        out += "\n";
    }
    return out;
}

// A frame described column by column, without checking it.
inline std::string describe_unchecked(const tolvi::Frame& f) {
    std::string out = std::to_string(f.num_rows()) + " rows\n";
    for (const auto& col : f.columns()) out += describe(col);
    return out;
}

// Whether two cells are the same, doubles by their bits.
inline bool same_cell(const tolvi::CellValue& a, const tolvi::CellValue& b) {
    const double* x = std::get_if<double>(&a);
    const double* y = std::get_if<double>(&b);
    if (x != nullptr && y != nullptr) return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
    return a == b;
}

// Whether two frames show the same names, types, nulls and values.
inline bool same_frame(const tolvi::Frame& a, const tolvi::Frame& b) {
    if (a.num_cols() != b.num_cols() || a.num_rows() != b.num_rows()) return false;
    for (std::size_t c = 0; c < a.num_cols(); ++c) {
        const tolvi::Column& x = a.column(c);
        const tolvi::Column& y = b.column(c);
        if (x.name() != y.name() || x.dtype() != y.dtype() || x.null_mask() != y.null_mask()) return false;
        if (x.dtype() == tolvi::DType::STRING) {
            // Views, so that no cell is copied.
            const auto s = x.texts();
            const auto t = y.texts();
            for (std::size_t r = 0; r < x.size(); ++r)
                if (!x.is_null(r) && (*s)[r] != (*t)[r]) return false;
            continue;
        }
        // The stored values, compared at the rows that are not null.
        const auto& mask = x.null_mask();
        const bool same = std::visit(
            [&mask](const auto& u, const auto& v) {
                using U = std::decay_t<decltype(u)>;
                if constexpr (!std::is_same_v<U, std::decay_t<decltype(v)>>) {
                    return false;
                } else if constexpr (std::is_same_v<U, std::monostate>) {
                    return true;
                } else {
                    for (std::size_t r = 0; r < mask.size(); ++r) {
                        if (mask[r]) continue;
                        if constexpr (std::is_same_v<U, std::vector<double>>) {
                            if (std::bit_cast<std::uint64_t>(u[r]) != std::bit_cast<std::uint64_t>(v[r])) return false;
                        } else if (u[r] != v[r]) {
                            return false;
                        }
                    }
                    return true;
                }
            },
            x.data(), y.data());
        if (!same) return false;
    }
    return true;
}

// A frame described after check_frame.
inline std::string describe(const tolvi::Frame& f) {
    check_frame(f);
    return describe_unchecked(f);
}

}  // namespace fuzz_support
