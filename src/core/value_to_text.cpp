#include "tolvi/value_to_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

namespace tolvi {

std::string int_to_text(std::int64_t value) {
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), end);
}

std::string double_to_text(double value) {
    // printf's spelling of the non-finite values, sign included.
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Largest finite double in fixed notation: 309 digits, sign, point, 6 decimals.
    std::array<char, 330> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, 6);
    return std::string(buf.data(), end);
}

char* write_shortest_double(double value, char* out) {
    const auto copy = [out](std::string_view text) { return std::copy(text.begin(), text.end(), out); };
    if (std::isnan(value)) return copy(std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf");
    // The shortest digits come in scientific form, [-]d[.ddd]e(+|-)XX, which
    // is already the spelling far from 1; near 1 the digits are laid out in
    // fixed notation.
    char* const end = std::to_chars(out, out + kShortestDoubleChars, value, std::chars_format::scientific).ptr;
    char* const e = std::find(out, end, 'e');
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    if (exponent < -4 || exponent >= 16) return end;

    std::array<char, 20> digits;  // at most 17 significant digits
    const char* p = out + (*out == '-');
    std::size_t n = 0;
    for (; p != e; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    char* o = out + (*out == '-');  // the sign stays where it is
    if (exponent < 0) {
        o = std::copy_n("0.000", 1 - exponent, o);  // "0." and the zeros after the point
        return std::copy_n(digits.data(), n, o);
    }
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (n <= whole) {
        o = std::copy_n(digits.data(), n, o);
        o = std::fill_n(o, whole - n, '0');
        return std::copy_n(".0", 2, o);
    }
    o = std::copy_n(digits.data(), whole, o);
    *o++ = '.';
    return std::copy_n(digits.data() + whole, n - whole, o);
}

std::string double_to_shortest_text(double value) {
    std::array<char, kShortestDoubleChars> buf;
    return std::string(buf.data(), write_shortest_double(value, buf.data()));
}

std::string bool_to_text(bool value) { return value ? "true" : "false"; }

std::string cell_to_text(const CellValue& cell) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return {};
            else if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, std::int64_t>) return int_to_text(v);
            else if constexpr (std::is_same_v<T, double>) return double_to_text(v);
            else return bool_to_text(v);
        },
        cell);
}

}  // namespace tolvi
