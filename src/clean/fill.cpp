// Filling nulls with one value converted to each column's type.

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "clean/selection.hpp"
#include "core/leading_double.hpp"
#include "core/present_values.hpp"
#include "tolvi/cell_text.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi {
namespace {

[[noreturn]] void incompatible() {
    throw std::invalid_argument("Fill value is incompatible with target column type");
}

// The whole text must be one number. Leading white space is allowed, as the
// standard conversions skip it; trailing characters are not. Both "no number"
// and "out of range" of the conversion derive from std::logic_error.
template <class Parse>
auto parse_whole(const std::string& text, Parse parse) {
    try {
        std::size_t used = 0;
        const auto value = parse(text, &used);
        if (used == text.size()) return value;
    } catch (const std::logic_error&) {
    }
    incompatible();
}

std::int64_t text_to_int(const std::string& text) {
    return parse_whole(text, [](const std::string& s, std::size_t* used) {
        return static_cast<std::int64_t>(std::stoll(s, used, 10));
    });
}

double text_to_double(const std::string& text) {
    std::size_t used = 0;
    const auto value = detail::leading_double(text.c_str(), &used);
    if (!value || used != text.size()) incompatible();
    return *value;
}

bool text_to_bool(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    incompatible();
}

// Truncation toward zero, defined only for finite values whose truncation fits.
std::int64_t double_to_int(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) incompatible();
    return static_cast<std::int64_t>(v);
}

// The fill value in the alternative of the column's type.
template <class T>
T convert_fill(const CellValue& value) {
    return std::visit(
        [](const auto& v) -> T {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                incompatible();  // not reached: a null fill is handled before conversion
            } else if constexpr (std::is_same_v<T, std::string>) {
                return cell_to_text(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                if constexpr (std::is_same_v<T, std::int64_t>) return text_to_int(v);
                else if constexpr (std::is_same_v<T, double>) return text_to_double(v);
                else return text_to_bool(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                if constexpr (std::is_same_v<V, double>) return double_to_int(v);
                else return static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return static_cast<double>(v);
            } else {  // bool: non-zero is true, NaN included
                if constexpr (std::is_same_v<V, double>) return v != 0.0;
                else return v != 0;
            }
        },
        value);
}

// Non-null cells are copied; null cells take the fill, or stay null (with the
// type's placeholder) when there is no fill. A column without nulls is
// shared, and so is a compact one left null: its null rows hold nothing.
template <class T>
Column filled_column(const Column& column, const std::optional<T>& fill) {
    const Bitmap& nulls = column.null_bits();
    if (!nulls.any() || (column.compact() && !fill)) return column.clone();
    const auto& src = detail::values_of<T>(column);
    const std::size_t n = column.size();
    if (column.compact()) {
        return Column::from_values(column.name(), column.dtype(), detail::dense_values(src, nulls, *fill), Bitmap(n));
    }
    const T placeholder = fill ? *fill : T{};
    std::vector<T> out(src);
    nulls.for_each_set([&](std::size_t r) { out[r] = placeholder; });
    return Column::from_values(column.name(), column.dtype(), std::move(out), fill ? Bitmap(n) : nulls);
}

// The same for texts: the cells are views, so only the null rows' views change.
Column filled_texts(const Column& column, const std::optional<std::string>& fill) {
    const Bitmap& nulls = column.null_bits();
    if (!nulls.any() || (column.compact() && !fill)) return column.clone();
    const auto texts = column.stored_texts();
    TextCellsBuilder out(*texts);
    const std::string_view placeholder = fill ? out.store(*fill) : std::string_view();
    if (column.compact()) out.cells() = detail::dense_values(texts->cells(), nulls, placeholder);
    else nulls.for_each_set([&](std::size_t r) { out.cells()[r] = placeholder; });
    return Column::from_texts(column.name(), std::move(out).finish(), fill ? Bitmap(column.size()) : nulls);
}

template <class T>
Column fill_typed(const Column& column, const CellValue& value) {
    std::optional<T> fill;
    if (value.index() != 0) fill = convert_fill<T>(value);
    if (column.size() == 0) return Column(column.name(), column.dtype());
    if constexpr (std::is_same_v<T, std::string>) return filled_texts(column, fill);
    else return filled_column<T>(column, fill);
}

Column fill_column(const Column& column, const CellValue& value) {
    switch (column.dtype()) {
        case DType::STRING: return fill_typed<std::string>(column, value);
        case DType::INT64: return fill_typed<std::int64_t>(column, value);
        case DType::FLOAT64: return fill_typed<double>(column, value);
        case DType::BOOL: return fill_typed<bool>(column, value);
        case DType::NULL_TYPE:
            // Stores nothing, so only the null fill fits; every cell reads null.
            if (value.index() != 0) incompatible();
            return Column::from_values(column.name(), column.dtype(), std::monostate{}, Bitmap(column.size(), true));
    }
    // A type outside the enumeration: an empty column is carried over as it
    // is; any other use of it fails its consistency check.
    if (value.index() != 0 || column.size() != 0) column.assert_type_consistency();
    return Column(column.name(), column.dtype());
}

}  // namespace

Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset) {
    const auto selected = detail::selected_flags(frame, detail::resolve_subset(frame, subset));
    return detail::rewrite_columns(frame, selected, [&value](const Column& column) {
        return std::optional<Column>(fill_column(column, value));
    });
}

}  // namespace tolvi
