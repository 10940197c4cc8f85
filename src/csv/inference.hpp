#pragma once
// Type inference: the type one text suggests, and the narrowest type that
// holds two. A column's type is the fold of its texts' types.

#include <string_view>

#include "core/text_to_value.hpp"
#include "tolvi/types.hpp"

namespace tolvi::csv_detail {

// NULL_TYPE gives way to anything, INT64 and FLOAT64 meet in FLOAT64, and
// every other pair of different types in STRING.
inline DType promote(DType a, DType b) {
    if (a == b) return a;
    if (a == DType::NULL_TYPE) return b;
    if (b == DType::NULL_TYPE) return a;
    if ((a == DType::INT64 && b == DType::FLOAT64) || (a == DType::FLOAT64 && b == DType::INT64))
        return DType::FLOAT64;
    return DType::STRING;
}

inline DType infer_text(std::string_view text) {
    if (text.empty()) return DType::NULL_TYPE;
    if (bool flag = false; detail::bool_text(text, flag)) return DType::BOOL;
    switch (detail::classify_number(text)) {
        case detail::NumberKind::INT64: return DType::INT64;
        case detail::NumberKind::FLOAT64: return DType::FLOAT64;
        case detail::NumberKind::NONE: break;
    }
    return DType::STRING;
}

}  // namespace tolvi::csv_detail
