#include "tolvi/value_to_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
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
