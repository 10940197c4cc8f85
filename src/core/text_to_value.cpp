// The rare number forms, read by the C library itself.

#include "core/text_to_value.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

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
