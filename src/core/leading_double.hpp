#pragma once
// The leading floating-point number of a text, as strtod reads it.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>

namespace tolvi::detail {

// Empty when nothing is readable or the value overflows or underflows to zero.
// The C library flags a subnormal result as a range error too, but it is an
// exact, representable value: it is kept, not lost. `used` receives the
// number of characters read.
inline std::optional<double> leading_double(const char* text, std::size_t* used = nullptr) {
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    const double value = std::strtod(text, &end);
    const bool range_error = errno == ERANGE;
    errno = saved;
    if (end == text) return std::nullopt;
    if (range_error && (value == 0.0 || std::isinf(value))) return std::nullopt;
    if (used != nullptr) *used = static_cast<std::size_t>(end - text);
    return value;
}

}  // namespace tolvi::detail
