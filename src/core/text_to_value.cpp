// The rare number forms, read by the C library itself.

#include "core/text_to_value.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvi::detail {

bool locale_point_is_dot() { return std::strcmp(std::localeconv()->decimal_point, ".") == 0; }

bool c_library_double(std::string_view text, double& out, std::size_t& used) {
    const std::string terminated(text);
    const char* const first = terminated.c_str();
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    const double value = std::strtod(first, &end);
    const bool range_error = errno == ERANGE;
    errno = saved;
    if (end == first) return false;
    if (range_error && (value == 0.0 || std::isinf(value))) return false;
    out = value;
    used = static_cast<std::size_t>(end - first);
    return true;
}

namespace {

// Whether `digits` (the text after its sign) is a decimal or exponent form
// with `mark` as the decimal mark.
bool decimal_form(std::string_view digits, char mark) {
    const char* p = digits.data();
    const char* const end = p + digits.size();
    const char* const whole = p;
    while (p != end && is_digit(*p)) ++p;
    std::ptrdiff_t count = p - whole;
    if (p != end && *p == mark) {
        const char* const fraction = ++p;
        while (p != end && is_digit(*p)) ++p;
        count += p - fraction;
    }
    if (count == 0) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        const char* const exponent = p;
        while (p != end && is_digit(*p)) ++p;
        if (p == exponent) return false;
    }
    return p == end;
}

}  // namespace

bool whole_comma_double(std::string_view text, double& out) {
    if (text.empty()) return false;
    const bool signed_text = text[0] == '+' || text[0] == '-';
    const std::string_view body = text.substr(signed_text ? 1 : 0);
    if (!body.empty() && !is_digit(body[0]) && body[0] != '.' && body[0] != ',')
        return whole_point_double(text, out);  // inf, nan or no number
    if (!decimal_form(body, ',')) return false;
    // The comma becomes a point for the point reader; long texts are rare.
    char small[64];
    std::vector<char> large;
    char* to = small;
    if (text.size() > sizeof small) {
        large.resize(text.size());
        to = large.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i) to[i] = text[i] == ',' ? '.' : text[i];
    return whole_point_double(std::string_view(to, text.size()), out);
}

NumberKind classify_number_slow(std::string_view text) {
    const std::string s(text);  // the C functions need a terminated text
    const char* const first = s.c_str();
    const char* const last = first + s.size();
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    std::strtoll(first, &end, 10);
    const bool int_in_range = errno != ERANGE;
    errno = saved;
    if (end != first && end == last && int_in_range) return NumberKind::INT64;
    std::strtod(first, &end);
    errno = saved;
    if (end != first && end == last) return NumberKind::FLOAT64;
    return NumberKind::NONE;
}

}  // namespace tolvi::detail
