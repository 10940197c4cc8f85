#include "tolvi/value_to_text.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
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

namespace {

// The rounding by adding and taking away 1.5 * 2^52 below needs each
// operation rounded to a double, not held wider.
static_assert(FLT_EVAL_METHOD == 0);

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                   1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Data mostly holds values with a few decimals (12.5, 0.125, 1234.56), whose
// shortest text is m / 10^k for the smallest k at which a whole m reads back
// as the value. While |m| < 2^50 the rounded product v * 10^k is within 0.25
// of the true one and two whole m cannot both read back, so the m found is
// the one the general method finds; m / 10^k of exact operands is correctly
// rounded, which is what reading the text gives. Values from 1e-4 on only
// (smaller ones are written in scientific form). False: use the general way.
bool write_few_decimals(double value, char*& out) {
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-4 && magnitude < 1e15)) return false;
    for (int k = 0; k < 20; ++k) {
        // Rounded to a whole number, ties to even as nearbyint does (without
        // a call): adding and taking away 1.5 * 2^52 is exact below 2^51 and
        // keeps a larger product at 2^50 or more for the test below.
        const double scaled = (magnitude * kPowersOfTen[k] + 6755399441055744.0) - 6755399441055744.0;
        if (scaled >= 1125899906842624.0) return false;  // 2^50
        if (scaled / kPowersOfTen[k] != magnitude) continue;
        char digits[20];
        const auto m = static_cast<std::uint64_t>(scaled);
        const auto n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
        char* o = out;
        if (std::signbit(value)) *o++ = '-';
        const auto decimals = static_cast<std::size_t>(k);
        if (decimals == 0) {
            o = std::copy_n(digits, n, o);
            out = std::copy_n(".0", 2, o);
        } else if (n > decimals) {
            o = std::copy_n(digits, n - decimals, o);
            *o++ = '.';
            out = std::copy_n(digits + n - decimals, decimals, o);
        } else {
            o = std::copy_n("0.", 2, o);
            o = std::fill_n(o, decimals - n, '0');
            out = std::copy_n(digits, n, o);
        }
        return true;
    }
    return false;
}

}  // namespace

char* write_shortest_double(double value, char* out) {
    const auto copy = [out](std::string_view text) { return std::copy(text.begin(), text.end(), out); };
    if (std::isnan(value)) return copy(std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf");
    if (char* end = out; write_few_decimals(value, end)) return end;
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
