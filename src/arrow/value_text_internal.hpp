#pragma once
// Texts of the Arrow values that a frame keeps as strings: dates, times,
// timestamps (ISO 8601) and decimals; and half-precision floats.

#include <cstdint>
#include <string>

namespace tolvi::arrow::detail {

enum class TimeUnit { SECOND, MILLI, MICRO, NANO };

// Days since 1970-01-01 as YYYY-MM-DD (at least four year digits, a minus
// sign before years BC).
std::string date_text(std::int64_t days);

// A time of day since midnight as HH:MM:SS, with 3, 6 or 9 fraction digits
// for milli-, micro- and nanoseconds.
std::string time_text(std::int64_t value, TimeUnit unit);

// An instant since the epoch as YYYY-MM-DDTHH:MM:SS[.fraction], followed by
// Z when the timestamp carries a time zone (the text is then in UTC).
std::string timestamp_text(std::int64_t value, TimeUnit unit, bool utc);

// A two's complement integer of `limbs` 64-bit words, least significant
// first, with `scale` digits after the decimal point (a negative scale
// appends zeros).
std::string decimal_text(const std::uint64_t* words, int limbs, std::int32_t scale);

double half_to_double(std::uint16_t bits);

}  // namespace tolvi::arrow::detail
