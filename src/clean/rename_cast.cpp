// Renaming columns and converting them to other types.
//
// By the leading-prefix rules a cast gives the cell that the value's text,
// parsed as the target type, would give (a bool as 1/0, a float to float
// exactly, numbers to bool by non-zero); the results are computed from the
// typed values directly, and the text is built only where its rounding
// decides the result. By the whole-text rules a text must be a value of the
// target type from end to end, and numbers convert exactly (a double becomes
// its shortest text, or an int64 only when it is a whole number in range).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "clean/row_ranges.hpp"
#include "clean/selection.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/message_text.hpp"
#include "core/run_control.hpp"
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

// What cast_column does with a value that does not convert, told the row
// and the source value: nothing (the cell becomes null) ...
struct NullOnFailure {
    template <class V>
    void operator()(std::size_t, const V&) const {}
};

// ... or throw, naming the column, the row and the value (CastErrors::RAISE).
struct RaiseOnFailure {
    const Column& src;
    DType target;
    bool strict;

    [[noreturn]] void fail(std::size_t row, const std::string& value, std::string_view rule) const {
        throw std::invalid_argument("Cannot cast column '" + detail::message_text(src.name()) + "' to " +
                                    dtype_to_string(target) + ": " + value + " at row " + std::to_string(row) +
                                    " is not " + std::string(rule));
    }
    void operator()(std::size_t row, std::string_view text) const {
        std::string_view rule = strict ? "a bool (true or false)" : "a bool (true, false, 1 or 0)";
        if (target == DType::INT64) rule = "an int64 (an optional sign and digits)";
        if (target == DType::FLOAT64) rule = "a float64 (a decimal number, inf or nan)";
        fail(row, "the text '" + detail::message_text(text) + "'", rule);
    }
    // Only a double can fail to become a number: it has a fraction or is out of range.
    void operator()(std::size_t row, double value) const {
        fail(row, "the value " + double_to_shortest_text(value), "a whole number in the int64 range");
    }
    // A NULL_TYPE row whose null flag is clear: the empty text.
    void operator()(std::size_t row, bool) const { (*this)(row, std::string_view{}); }
};

// The text a conversion to STRING gives, owned or borrowed.
std::string_view text_of(const std::optional<std::string>& text) { return *text; }
std::string_view text_of(std::string_view text) { return text; }

// Builds a column of type T from a column's stored values: null rows stay
// null, and `convert` gives the value or nothing (null, after `fail` has seen
// the row and the value). A compact column's values are those of its
// non-null rows, one after the other.
template <class T, class Values, class Convert, class Fail = NullOnFailure>
Column convert_values(const Column& src, const Values& values, DType target, const Convert& convert,
                      const Fail& fail = {}) {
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
            detail::checkpoint_rows(k);
            if (!compact && null[k]) texts.add_view({});
            else texts.add(text_of(convert(*value)));
        }
        return Column::from_texts(src.name(), std::move(texts).finish(), nulls);
    } else {
        Bitmap out_nulls = nulls;  // a failed conversion adds a null
        std::vector<T> out;
        if (compact) {
            // Only the values that convert are kept.
            out.reserve(values.size());
            auto value = values.begin();
            std::size_t k = 0;
            nulls.for_each_clear([&](std::size_t r) {
                detail::checkpoint_rows(k++);
                const auto& source = *value;  // a bool by value, otherwise a reference
                std::optional<T> cell = convert(source);
                if (cell) {
                    out.push_back(std::move(*cell));
                } else {
                    fail(r, source);
                    out_nulls.set(r);
                }
                ++value;
            });
        } else {
            if constexpr (!std::is_same_v<T, bool>) {
                // A large result is mapped in huge pages, all at once: a page
                // fault per 4 KiB page would cost a fresh process as much as
                // the conversion itself.
                out.reserve(n);
                const std::size_t bytes = n * sizeof(T);
                if (bytes >= platform::kHugePage) {
                    platform::advise_huge_pages(out.data(), bytes);
                    platform::prefault(out.data(), bytes);
                }
            }
            out.resize(n);
            const auto fill = [&](std::size_t first, std::size_t last) {
                for (std::size_t r = first; r < last; ++r) {
                    detail::checkpoint_rows(r);
                    if (out_nulls.test(r)) continue;  // keeps the placeholder T{}
                    const auto& source = values[r];
                    std::optional<T> cell = convert(source);
                    if (cell) {
                        out[r] = std::move(*cell);
                    } else {
                        fail(r, source);
                        out_nulls.set(r);
                    }
                }
            };
            // A long column's rows split over the threads it may use: each
            // range writes its own values and its own words of the null mask
            // (ranges are whole words long). Bools are packed into shared
            // words and stay on one thread. The first failure in row order
            // is the one raised, as in one pass.
            const std::size_t ranges = std::is_same_v<T, bool> ? 1 : detail::row_range_count(n);
            if (ranges == 1) {
                fill(0, n);
            } else {
                detail::parallel_loop(ranges, detail::row_threads(), [&](std::size_t k) {
                    const auto [first, last] = detail::row_range(n, ranges, k);
                    fill(first, last);
                });
            }
        }
        return Column::from_values(src.name(), target, std::move(out), std::move(out_nulls));
    }
}

// A text's value when the whole text is one of T (no blanks, no prefix).
template <class T>
std::optional<T> whole_text(std::string_view s) {
    T value{};
    bool ok = false;
    if constexpr (std::is_same_v<T, std::int64_t>) ok = detail::whole_int64(s, value);
    else if constexpr (std::is_same_v<T, double>) ok = detail::whole_double(s, value);
    else ok = detail::bool_or_digit_text(s, value);
    if (ok) return value;
    return std::nullopt;
}

// A text's value by the reading grammar (Numbers::STRICT): blanks around
// allowed, bools true or false only.
template <class T>
std::optional<T> strict_text(std::string_view s) {
    T value{};
    bool ok = false;
    if constexpr (std::is_same_v<T, std::int64_t>) ok = detail::strict_int64(s, value);
    else if constexpr (std::is_same_v<T, double>) ok = detail::strict_double(s, value);
    else ok = detail::strict_bool(s, value);
    if (ok) return value;
    return std::nullopt;
}

template <class T, class Fail>
Column cast_from_string(const Column& src, const TextCells& texts, CastErrors errors, bool strict, const Fail& fail) {
    constexpr DType target = dtype_of<T>();
    const auto& values = texts.cells();
    if constexpr (std::is_same_v<T, std::string>) {
        // The texts stay where they are; null rows get the empty placeholder.
        if (src.compact()) return Column::from_texts(src.name(), texts, src.null_bits());
        TextViews cells = values;
        src.null_bits().for_each_set([&cells](std::size_t r) { cells[r] = {}; });
        return Column::from_texts(src.name(), texts.with_cells(std::move(cells)), src.null_bits());
    } else if (strict) {
        return convert_values<T>(src, values, target, [](std::string_view s) { return strict_text<T>(s); }, fail);
    } else if (errors != CastErrors::PREFIX) {
        return convert_values<T>(src, values, target, [](std::string_view s) { return whole_text<T>(s); }, fail);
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

// A double that is a whole number in the int64 range; NaN fails the range test.
std::optional<std::int64_t> exact_integer(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

template <class T, class Fail>
Column cast_from_double(const Column& src, const std::vector<double>& values, CastErrors errors, const Fail& fail) {
    constexpr DType target = dtype_of<T>();
    const bool exact = errors != CastErrors::PREFIX;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (exact) return convert_values<T>(src, values, target, [](double v) { return exact_integer(v); }, fail);
        return convert_values<T>(src, values, target, [](double v) { return double_to_integer(v); });
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!exact) return convert_values<T>(src, values, target, [](double v) { return std::optional(double_to_text(v)); });
        char buf[kShortestDoubleChars];
        return convert_values<T>(src, values, target, [&buf](double v) {
            return std::string_view(buf, static_cast<std::size_t>(write_shortest_double(v, buf) - buf));
        });
    } else {
        return convert_values<T>(src, values, target, [](double v) -> std::optional<T> {
            if constexpr (std::is_same_v<T, bool>) return v != 0.0;  // NaN is non-zero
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

// A NULL_TYPE cell whose null flag is clear has the empty text: a string,
// and by the leading-prefix rules the bool false; no number.
template <class T, class Fail>
Column cast_from_nothing(const Column& src, CastErrors errors, const Fail& fail) {
    constexpr DType target = dtype_of<T>();
    const std::vector<bool> empty_texts(src.size(), false);
    const bool prefix = errors == CastErrors::PREFIX;
    return convert_values<T>(
        src, empty_texts, target,
        [prefix](bool) -> std::optional<T> {
            (void)prefix;  // read by the bool target only
            if constexpr (std::is_same_v<T, std::string>) return T{};
            else if constexpr (std::is_same_v<T, bool>) return prefix ? std::optional<T>(false) : std::nullopt;
            else return std::nullopt;
        },
        fail);
}

template <class T, class Fail>
Column cast_column_to(const Column& src, CastErrors errors, bool strict, const Fail& fail) {
    // Only non-null cells are read; a column of nulls alone converts without
    // looking at its storage.
    if (src.null_bits().all()) return Column::from_values(src.name(), dtype_of<T>(), std::vector<T>{}, src.null_bits());
    switch (src.dtype()) {
        case DType::STRING: return cast_from_string<T>(src, *src.stored_texts(), errors, strict, fail);
        case DType::INT64: return cast_from_int<T>(src, detail::values_of<std::int64_t>(src));
        case DType::FLOAT64: return cast_from_double<T>(src, detail::values_of<double>(src), errors, fail);
        case DType::BOOL: return cast_from_bool<T>(src, detail::values_of<bool>(src));
        case DType::NULL_TYPE: return cast_from_nothing<T>(src, errors, fail);
    }
    src.assert_type_consistency();  // a type outside the enumeration: always fails
    return Column(src.name(), src.dtype());
}

template <class Fail>
Column cast_column_with(const Column& src, DType target, CastErrors errors, bool strict, const Fail& fail) {
    switch (target) {
        case DType::STRING: return cast_column_to<std::string>(src, errors, strict, fail);
        case DType::INT64: return cast_column_to<std::int64_t>(src, errors, strict, fail);
        case DType::FLOAT64: return cast_column_to<double>(src, errors, strict, fail);
        default: return cast_column_to<bool>(src, errors, strict, fail);
    }
}

// One column converted to a storing type; depends on nothing but its arguments.
Column cast_column(const Column& src, DType target, CastErrors errors, Numbers numbers) {
    const bool strict = numbers == Numbers::STRICT;
    if (errors == CastErrors::RAISE) return cast_column_with(src, target, errors, strict, RaiseOnFailure{src, target, strict});
    return cast_column_with(src, target, errors, strict, NullOnFailure{});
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

CastErrors cast_errors_from_string(const std::string& errors) {
    if (errors == "prefix") return CastErrors::PREFIX;
    if (errors == "null") return CastErrors::NULLS;
    if (errors == "raise") return CastErrors::RAISE;
    throw std::invalid_argument("errors must be 'prefix', 'null', or 'raise'");
}

Frame cast_types(const Frame& frame, const NameMap& mapping, const std::string& errors, const std::string& numbers) {
    return cast_types(frame, mapping, cast_errors_from_string(errors), numbers_from_string(numbers));
}

Frame cast_types(const Frame& frame, const NameMap& mapping, CastErrors errors, Numbers numbers) {
    // The grammar reads whole texts; a leading number is the C library's reading.
    if (numbers == Numbers::STRICT && errors == CastErrors::PREFIX)
        throw std::invalid_argument("numbers 'strict' reads whole texts: errors must be 'null' or 'raise', not 'prefix'");
    // The columns cast take the threads; the others are copied.
    std::size_t cast = 0;
    for (const Column& column : frame.columns()) cast += mapping.count(column.name());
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
        return cast_column(column, target, errors, numbers);
    }, cast);
}

}  // namespace tolvi
