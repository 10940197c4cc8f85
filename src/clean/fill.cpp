// Filling nulls with one value converted to each column's type.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "clean/selection.hpp"
#include "core/convert_cell.hpp"
#include "core/present_values.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi {
namespace {

[[noreturn]] void incompatible() {
    throw std::invalid_argument("Fill value is incompatible with target column type");
}

// The fill value in the alternative of the column's type; a text must read
// whole as the type's value.
template <class T>
T convert_fill(const CellValue& value) {
    T out{};
    if (detail::convert_cell(value, detail::TextCell::WHOLE, out) != detail::CellConversion::VALUE) incompatible();
    return out;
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
