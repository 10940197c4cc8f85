// Renaming columns and converting them to other types.
//
// A cast gives the cell that the value's text, parsed as the target type,
// would give (a bool as 1/0, a float to float exactly, numbers to bool by
// non-zero). The results are computed from the typed values directly; the
// text is built only where its rounding decides the result.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "clean/selection.hpp"
#include "core/message_text.hpp"
#include "core/text_to_value.hpp"
#include "tolvi/cleaning.hpp"
#include "tolvi/value_to_text.hpp"

namespace tolvi {
namespace {

// The column type that stores values of T.
template <class T>
constexpr DType dtype_of() {
    if constexpr (std::is_same_v<T, std::string>) return DType::STRING;
    else if constexpr (std::is_same_v<T, std::int64_t>) return DType::INT64;
    else if constexpr (std::is_same_v<T, double>) return DType::FLOAT64;
    else return DType::BOOL;
}

// The leading integer of a text, as the standard stoll reads it; nothing for
// no digits or a value outside the 64-bit range.
std::optional<std::int64_t> leading_integer(std::string_view text) {
    std::int64_t value = 0;
    std::size_t used = 0;
    if (detail::leading_int64(text, value, used)) return value;
    return std::nullopt;
}

// The integer before the point of the six-decimal text: truncation, unless
// the rounding to six decimals carries into the integer part.
std::optional<std::int64_t> double_to_integer(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double whole = std::trunc(v);
    if (std::fabs(v) < 4.0e18 && std::fabs(v - whole) < 0.9999) {
        return static_cast<std::int64_t>(whole);
    }
    return leading_integer(double_to_text(v));
}

// Builds a column of type T from a column's stored values: null rows stay
// null, and `convert` gives the value or nothing (null). A compact column's
// values are those of its non-null rows, one after the other.
template <class T, class Values, class Convert>
Column convert_values(const Column& src, const Values& values, DType target,
                      const Convert& convert) {
    const std::size_t n = src.size();
    const Bitmap& nulls = src.null_bits();
    const bool compact = src.compact();
    if constexpr (std::is_same_v<T, std::string>) {
        // Texts go to packed blocks; every conversion to text succeeds.
        TextCellsBuilder texts;
        texts.reserve(values.size());
        const auto null = nulls.reader();
        auto value = values.begin();
        for (std::size_t k = 0; k < values.size(); ++k, ++value) {
            if (!compact && null[k]) texts.add_view({});
            else texts.add(*convert(*value));
        }
        return Column::from_texts(src.name(), std::move(texts).finish(), nulls);
    } else {
        Bitmap out_nulls = nulls;  // a failed conversion adds a null
        std::vector<T> out;
        if (compact) {
            // Only the values that convert are kept.
            out.reserve(values.size());
            auto value = values.begin();
            nulls.for_each_clear([&](std::size_t r) {
                const auto& source = *value;  // a bool by value, otherwise a reference
                std::optional<T> cell = convert(source);
                if (cell) out.push_back(std::move(*cell));
                else out_nulls.set(r);
                ++value;
            });
        } else {
            out.resize(n);
            auto dst = out.begin();
            auto value = values.begin();
            for (std::size_t r = 0; r < n; ++r, ++dst, ++value) {
                if (out_nulls.test(r)) continue;  // keeps the placeholder T{}
                const auto& source = *value;
                std::optional<T> cell = convert(source);
                if (cell) *dst = std::move(*cell);
                else out_nulls.set(r);
            }
        }
        return Column::from_values(src.name(), target, std::move(out), std::move(out_nulls));
    }
}

template <class T>
Column cast_from_string(const Column& src, const TextCells& texts) {
    constexpr DType target = dtype_of<T>();
    const auto& values = texts.cells();
    if constexpr (std::is_same_v<T, std::string>) {
        // The texts stay where they are; null rows get the empty placeholder.
        if (src.compact()) return Column::from_texts(src.name(), texts, src.null_bits());
        TextViews cells = values;
        src.null_bits().for_each_set([&cells](std::size_t r) { cells[r] = {}; });
        return Column::from_texts(src.name(), texts.with_cells(std::move(cells)), src.null_bits());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return convert_values<T>(src, values, target, [](std::string_view s) { return leading_integer(s); });
    } else if constexpr (std::is_same_v<T, double>) {
        // The decimal point is the C library's, as for the standard stod; read once.
        const bool point_is_dot = detail::locale_point_is_dot();
        return convert_values<T>(src, values, target, [point_is_dot](std::string_view s) -> std::optional<double> {
            double value = 0.0;
            std::size_t used = 0;
            if (detail::leading_double(s, value, used, point_is_dot)) return value;
            return std::nullopt;
        });
    } else {
        return convert_values<T>(src, values, target,
                                 [](std::string_view s) { return std::optional<bool>(detail::true_or_one_text(s)); });
    }
}

template <class T>
Column cast_from_int(const Column& src, const std::vector<std::int64_t>& values) {
    constexpr DType target = dtype_of<T>();
    return convert_values<T>(src, values, target, [](std::int64_t v) -> std::optional<T> {
        if constexpr (std::is_same_v<T, std::string>) return int_to_text(v);
        else if constexpr (std::is_same_v<T, bool>) return v != 0;
        else return static_cast<T>(v);
    });
}

template <class T>
Column cast_from_double(const Column& src, const std::vector<double>& values) {
    constexpr DType target = dtype_of<T>();
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return convert_values<T>(src, values, target, [](double v) { return double_to_integer(v); });
    } else {
        return convert_values<T>(src, values, target, [](double v) -> std::optional<T> {
            if constexpr (std::is_same_v<T, std::string>) return double_to_text(v);
            else if constexpr (std::is_same_v<T, bool>) return v != 0.0;  // NaN is non-zero
            else return v;
        });
    }
}

template <class T>
Column cast_from_bool(const Column& src, const std::vector<bool>& values) {
    constexpr DType target = dtype_of<T>();
    return convert_values<T>(src, values, target, [](bool v) -> std::optional<T> {
        if constexpr (std::is_same_v<T, std::string>) return bool_to_text(v);
        else return static_cast<T>(v);
    });
}

// A NULL_TYPE cell whose null flag is clear has the empty text.
template <class T>
Column cast_from_nothing(const Column& src) {
    constexpr DType target = dtype_of<T>();
    const std::vector<bool> empty_texts(src.size(), false);
    return convert_values<T>(src, empty_texts, target, [](bool) -> std::optional<T> {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) return T{};
        else return std::nullopt;
    });
}

template <class T>
Column cast_column_to(const Column& src) {
    // Only non-null cells are read; a column of nulls alone converts without
    // looking at its storage.
    if (src.null_bits().all()) return Column::from_values(src.name(), dtype_of<T>(), std::vector<T>{}, src.null_bits());
    switch (src.dtype()) {
        case DType::STRING: return cast_from_string<T>(src, *src.stored_texts());
        case DType::INT64: return cast_from_int<T>(src, detail::values_of<std::int64_t>(src));
        case DType::FLOAT64: return cast_from_double<T>(src, detail::values_of<double>(src));
        case DType::BOOL: return cast_from_bool<T>(src, detail::values_of<bool>(src));
        case DType::NULL_TYPE: return cast_from_nothing<T>(src);
    }
    src.assert_type_consistency();  // a type outside the enumeration: always fails
    return Column(src.name(), src.dtype());
}

Column cast_column(const Column& src, DType target) {
    switch (target) {
        case DType::STRING: return cast_column_to<std::string>(src);
        case DType::INT64: return cast_column_to<std::int64_t>(src);
        case DType::FLOAT64: return cast_column_to<double>(src);
        default: return cast_column_to<bool>(src);
    }
}

}  // namespace

Frame rename_columns(const Frame& frame, const NameMap& mapping) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (const Column& column : frame.columns()) {
        Column copy = column.clone();
        // Looked up by the source name only, so renames happen simultaneously.
        if (auto it = mapping.find(column.name()); it != mapping.end()) copy.set_name(it->second);
        out.push_back(std::move(copy));
    }
    return Frame(std::move(out));
}

Frame cast_types(const Frame& frame, const NameMap& mapping) {
    return detail::build_columns(frame.num_cols(), [&](std::size_t i) {
        const Column& column = frame.column(i);
        const auto it = mapping.find(column.name());
        if (it == mapping.end()) return column.clone();
        const DType target = dtype_from_string(it->second);
        if (target == DType::NULL_TYPE) {
            throw std::invalid_argument("Unknown target dtype for column '" +
                                        detail::message_text(column.name()) +
                                        "': " + detail::message_text(it->second));
        }
        return cast_column(column, target);
    });
}

}  // namespace tolvi
