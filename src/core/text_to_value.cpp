// The rare number forms, read by the C library itself.

#include "core/text_to_value.hpp"

#include <cerrno>
#include <clocale>
#include <algorithm>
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

bool decimal_form_overflows(std::string_view body, char mark) {
    // The power of ten of the first significant digit, plus the exponent;
    // both are kept far from overflow (a form out of range is above 10^308
    // or below 10^-324, so the sign alone decides).
    std::int64_t lead = 0;
    bool found = false;
    bool after_mark = false;
    std::size_t i = 0;
    for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
        const char c = body[i];
        if (c == mark) {
            after_mark = true;
        } else if (!found) {
            if (after_mark) --lead;
            if (c != '0') found = true;
        } else if (!after_mark) {
            ++lead;
        }
    }
    std::int64_t exponent = 0;
    if (i < body.size()) {
        ++i;
        const bool negative = i < body.size() && body[i] == '-';
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        for (; i < body.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return found && lead + exponent > 0;
}

// A text with its commas made points, for the point readers: on the stack
// when short (long texts are rare).
class CommasAsPoints {
public:
    explicit CommasAsPoints(std::string_view text) {
        char* to = small_;
        if (text.size() > sizeof small_) {
            large_.resize(text.size());
            to = large_.data();
        }
        for (std::size_t i = 0; i < text.size(); ++i) to[i] = text[i] == ',' ? '.' : text[i];
        view_ = std::string_view(to, text.size());
    }
    CommasAsPoints(const CommasAsPoints&) = delete;
    CommasAsPoints& operator=(const CommasAsPoints&) = delete;
    std::string_view view() const { return view_; }

private:
    char small_[64];
    std::vector<char> large_;
    std::string_view view_;
};

double comma_form_value(std::string_view body) {
    const CommasAsPoints points(body);
    return decimal_form_value(points.view().data(), points.view().data() + points.view().size());
}

bool whole_comma_double(std::string_view text, double& out) {
    if (text.empty()) return false;
    const bool signed_text = text[0] == '+' || text[0] == '-';
    const std::string_view body = text.substr(signed_text ? 1 : 0);
    if (!body.empty() && !is_digit(body[0]) && body[0] != '.' && body[0] != ',')
        return whole_point_double(text, out);  // inf, nan or no number
    if (!decimal_form(body.data(), body.data() + body.size(), ',')) return false;
    return whole_point_double(CommasAsPoints(text).view(), out);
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
