// Renaming columns and converting them to other types.
//
// A cast gives the cell that the value's text, parsed as the target type,
// would give (a bool as 1/0, a float to float exactly, numbers to bool by
// non-zero). The results are computed from the typed values directly; the
// text is built only where its rounding decides the result.

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "clean/selection.hpp"
#include "core/leading_double.hpp"
#include "tolvi/cell_text.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi {
namespace {

// The standard conversions skip leading white space as the process's
// character classification defines it; read once per call.
using SpaceTable = std::array<bool, 256>;

SpaceTable space_table() {
    SpaceTable table{};
    for (int c = 0; c < 256; ++c) table[c] = std::isspace(c) != 0;
    return table;
}

// The column type that stores values of T.
template <class T>
constexpr DType dtype_of() {
    if constexpr (std::is_same_v<T, std::string>) return DType::STRING;
    else if constexpr (std::is_same_v<T, std::int64_t>) return DType::INT64;
    else if constexpr (std::is_same_v<T, double>) return DType::FLOAT64;
    else return DType::BOOL;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading base-10 integer of a text, as the standard stoll reads it:
// white space, an optional sign, at least one digit. Nothing for no digits or
// a value outside the 64-bit range.
std::optional<std::int64_t> leading_integer(std::string_view text, const SpaceTable& space) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && space[static_cast<unsigned char>(text[i])]) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= n || !is_digit(text[i])) return std::nullopt;
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    std::uint64_t value = 0;
    for (; i < n && is_digit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(value);
    return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
}

// The leading number of a text, as the standard stod reads it; nothing when
// no number is readable or the conversion reports a range error.
class LeadingDouble {
public:
    // A plain decimal text reads the same through from_chars, which is much
    // cheaper; only when the decimal point is '.' and the result is a normal
    // number (no range error possible).
    LeadingDouble() : fast_(std::strcmp(std::localeconv()->decimal_point, ".") == 0) {}

    // The text ends at its first NUL byte, as for the C conversion.
    std::optional<double> operator()(std::string_view text) const {
        const char* begin = text.data();
        if (fast_) {
            const char* end = std::find(begin, begin + text.size(), '\0');
            double value = 0;
            const auto [ptr, ec] = std::from_chars(begin, end, value);
            if (ec == std::errc{} && ptr == end && value != 0.0 && std::isfinite(value)) return value;
        }
        return detail::leading_double(std::string(text).c_str());
    }

private:
    bool fast_;
};

bool text_is_true(std::string_view text) {
    if (text == "1") return true;
    if (text.size() != 4) return false;
    static constexpr char kTrue[] = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i]) return false;
    }
    return true;
}

// The integer before the point of the six-decimal text: truncation, unless
// the rounding to six decimals carries into the integer part.
std::optional<std::int64_t> double_to_integer(double v, const SpaceTable& space) {
    if (!std::isfinite(v)) return std::nullopt;
    const double whole = std::trunc(v);
    if (std::fabs(v) < 4.0e18 && std::fabs(v - whole) < 0.9999) {
        return static_cast<std::int64_t>(whole);
    }
    return leading_integer(double_to_text(v), space);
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
        const SpaceTable space = space_table();
        return convert_values<T>(src, values, target,
                                 [&space](std::string_view s) { return leading_integer(s, space); });
    } else if constexpr (std::is_same_v<T, double>) {
        const LeadingDouble parse;
        return convert_values<T>(src, values, target, parse);
    } else {
        return convert_values<T>(src, values, target,
                                 [](std::string_view s) { return std::optional<bool>(text_is_true(s)); });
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
        const SpaceTable space = space_table();
        return convert_values<T>(src, values, target,
                                 [&space](double v) { return double_to_integer(v, space); });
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
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (const Column& column : frame.columns()) {
        const auto it = mapping.find(column.name());
        if (it == mapping.end()) {
            out.push_back(column.clone());
            continue;
        }
        const DType target = dtype_from_string(it->second);
        if (target == DType::NULL_TYPE) {
            throw std::invalid_argument("Unknown target dtype for column '" + column.name() +
                                        "': " + it->second);
        }
        out.push_back(cast_column(column, target));
    }
    return Frame(std::move(out));
}

}  // namespace tolvi
