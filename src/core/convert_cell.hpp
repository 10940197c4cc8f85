#pragma once
// One cell value made a value of a column's type: appending a cell to a
// column and filling nulls both convert this way. The caller says what a text
// given to a number or bool column means and which error a failure is.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "core/text_to_value.hpp"
#include "tolvi/types.hpp"
#include "tolvi/value_to_text.hpp"

namespace tolvi::detail {

// What a text given to an INT64, FLOAT64 or BOOL column is.
enum class TextCell {
    REFUSED,  // never a value: the caller parses texts itself
    WHOLE,    // a value when the whole text reads as one (whole_text_value)
};

enum class CellConversion {
    VALUE,
    TEXT_REFUSED,  // a text that gives no value of the type
    OUT_OF_RANGE,  // a double that is NaN, infinite or beyond the int64 range
};

// `value` in a column of T (std::string, std::int64_t, double or bool). The
// null cell gives T's placeholder. Into a STRING column every value goes as
// its text; numbers convert to numbers (a double to an integer by truncation
// toward zero) and to bools by "non-zero is true" (NaN included); a bool is
// 1 or 0. `out` holds the value only for VALUE.
template <class T>
CellConversion convert_cell(const CellValue& value, TextCell texts, T& out) {
    return std::visit(
        [&](const auto& v) -> CellConversion {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                out = T{};
            } else if constexpr (std::is_same_v<T, std::string>) {
                if constexpr (std::is_same_v<V, std::string>) out = v;
                else if constexpr (std::is_same_v<V, std::int64_t>) out = int_to_text(v);
                else if constexpr (std::is_same_v<V, double>) out = double_to_text(v);
                else out = bool_to_text(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                if (texts == TextCell::REFUSED || !whole_text_value(v, out)) return CellConversion::TEXT_REFUSED;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                if constexpr (std::is_same_v<V, double>) {
                    // Truncation is defined only for finite values whose truncation fits; NaN fails both tests.
                    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
                        return CellConversion::OUT_OF_RANGE;
                }
                out = static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out = static_cast<double>(v);
            } else {  // bool
                if constexpr (std::is_same_v<V, double>) out = v != 0.0;  // NaN gives true
                else out = v != 0;
            }
            return CellConversion::VALUE;
        },
        value);
}

}  // namespace tolvi::detail
