/*
 * Builds columns and frames from cell lists, reads them back, and compares or prints them for test
 * assertions. col pushes each cell into a new Column, and cells_of reads cells back through at.
 * same_cells compares cells by variant index and by double bit pattern. dump writes each column's
 * name, dtype number, null mask and raw storage, so two frames compare exactly, including the
 * placeholder values at null rows.
 */
#pragma once
// Small builders and readers shared by the cleaning tests.

#include <bit>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tolvi/cleaning.hpp"
#include "tolvi/frame.hpp"

namespace clean_test {

using namespace tolvi;
using Cells = std::vector<CellValue>;
using Names = std::vector<std::string>;

// A default-constructed CellValue holds its first alternative, the monostate that the other
// helpers read as null.
inline const CellValue N{};  // the null cell

inline CellValue S(const char* s) { return std::string(s); }
inline CellValue S(std::string s) { return s; }
inline CellValue I(std::int64_t v) { return v; }
inline CellValue D(double v) { return v; }
inline CellValue B(bool v) { return v; }

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

inline Column col(const std::string& name, DType dtype, const Cells& cells) {
    Column c(name, dtype);
    for (const auto& cell : cells) c.push_back(cell);
    return c;
}

inline Frame frame_of(std::vector<Column> columns) { return Frame(std::move(columns)); }

inline Cells cells_of(const Column& c) {
    Cells out;
    for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.at(i));
    return out;
}

inline Cells cells_of(const Frame& f, const std::string& name) { return cells_of(f.column(name)); }

// Doubles compare by bit pattern, so NaN equals NaN and -0.0 differs from 0.0.
inline bool same_cells(const Cells& a, const Cells& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].index() != b[i].index()) return false;
        // Index 3 is the double alternative, the same index show prints with a trailing 'd'.
        if (a[i].index() == 3) {
            if (std::bit_cast<std::uint64_t>(std::get<double>(a[i])) !=
                std::bit_cast<std::uint64_t>(std::get<double>(b[i])))
                return false;
        } else if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

inline std::string show(const CellValue& v) {
    std::ostringstream out;
    switch (v.index()) {
        case 0: out << "null"; break;
        case 1: out << '"' << std::get<std::string>(v) << '"'; break;
        case 2: out << std::get<std::int64_t>(v); break;
        case 3: out << std::get<double>(v) << 'd'; break;
        default: out << (std::get<bool>(v) ? "true" : "false");
    }
    return out.str();
}

inline std::string show(const Cells& cells) {
    std::string out = "[";
    for (const auto& c : cells) out += show(c) + " ";
    return out + "]";
}

// Everything a column holds, storage at null rows and double bits included.
inline std::string dump(const Column& c) {
    std::ostringstream out;
    // The dtype is printed as its enumerator number, so a change of dtype alters the dump even
    // when the values match.
    out << c.name() << ':' << static_cast<int>(c.dtype()) << ':';
    for (bool b : c.null_mask()) out << (b ? 'N' : '.');
    out << ':';
    std::visit(
        [&out](const auto& values) {
            using S = std::decay_t<decltype(values)>;
            // A monostate store has no values, so nothing is written after the last colon.
            if constexpr (!std::is_same_v<S, std::monostate>) {
                for (const auto& v : values) {
                    if constexpr (std::is_same_v<typename S::value_type, double>) {
                        // Doubles are written as their 64-bit pattern, which keeps NaN payloads
                        // and the sign of zero apart.
                        out << std::bit_cast<std::uint64_t>(static_cast<double>(v)) << ',';
                    } else {
                        out << v << ',';
                    }
                }
            }
        },
        c.data());
    return out.str();
}

inline std::string dump(const Frame& f) {
    std::string out;
    // One line per column, in frame order, so a reordered frame dumps differently.
    for (const auto& c : f.columns()) out += dump(c) + "\n";
    return out;
}

using test_support::message_of;

}  // namespace clean_test
