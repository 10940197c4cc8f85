#pragma once
// Type inference: the type one text suggests, and the narrowest type that
// holds two. A column's type is the fold of its texts' types.

#include <algorithm>
#include <cstdint>
#include <string>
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

inline DType number_type(detail::NumberKind kind) {
    switch (kind) {
        case detail::NumberKind::INT64: return DType::INT64;
        case detail::NumberKind::FLOAT64: return DType::FLOAT64;
        case detail::NumberKind::NONE: break;
    }
    return DType::STRING;
}

// By the C library's reading (Numbers::C).
inline DType infer_text(std::string_view text) {
    if (text.empty()) return DType::NULL_TYPE;
    if (bool flag = false; detail::bool_text(text, flag)) return DType::BOOL;
    return number_type(detail::classify_number(text));
}

// By the reading grammar (Numbers::STRICT); with a decimal comma its float
// texts are marked by ','. A text of blanks only is a string.
inline DType infer_strict(std::string_view text, bool decimal_comma) {
    if (text.empty()) return DType::NULL_TYPE;
    if (bool flag = false; detail::strict_bool(text, flag)) return DType::BOOL;
    return number_type(detail::strict_number_kind(text, decimal_comma));
}

// With a decimal comma: the text with its comma as a point, for the readers
// of numbers (kept in `scratch` when it changes); a text holding a point
// reads as no number.
inline std::string_view comma_as_point(std::string_view text, std::string& scratch) {
    if (text.find('.') != std::string_view::npos) return ".";
    if (text.find(',') == std::string_view::npos) return text;
    scratch.assign(text);
    std::replace(scratch.begin(), scratch.end(), ',', '.');
    return scratch;
}

// The value of a text in a column of given type, by the whole-text rules
// (no blanks) or, `strict`, by the reading grammar; false for a text that is
// no value of the type.
inline bool given_value(std::string_view text, std::int64_t& v, bool strict, bool) {
    return strict ? detail::strict_int64(text, v) : detail::whole_int64(text, v);
}
inline bool given_value(std::string_view text, double& v, bool strict, bool decimal_comma) {
    return strict ? detail::strict_double(text, v, decimal_comma) : detail::whole_double(text, v, decimal_comma);
}
inline bool given_value(std::string_view text, bool& v, bool strict, bool) {
    return strict ? detail::strict_bool(text, v) : detail::whole_bool(text, v);
}

// Whether a non-empty text reads whole as a value of the given type.
inline bool reads_whole_as(std::string_view text, DType type, bool decimal_comma, bool strict) {
    switch (type) {
        case DType::INT64: {
            std::int64_t v = 0;
            return given_value(text, v, strict, decimal_comma);
        }
        case DType::FLOAT64: {
            double v = 0.0;
            return given_value(text, v, strict, decimal_comma);
        }
        case DType::BOOL: {
            bool v = false;
            return given_value(text, v, strict, decimal_comma);
        }
        default: return true;
    }
}

}  // namespace tolvi::csv_detail
