/*
 * Turns raw Arrow values into the strings a frame keeps, and decodes half-precision floats. Dates
 * go through an era-based day-to-civil conversion. Times and timestamps are split with floor
 * division, so values before midnight or the epoch still get a non-negative clock and fraction.
 * Decimals are made positive from two's complement and printed by repeated division by 10^9.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "arrow/value_text_internal.hpp"

namespace tolvi::arrow::detail {
namespace {

// Rounds toward negative infinity where C++ division truncates toward zero: floor_div(-1, 86400)
// gives -1, not 0. b must be nonzero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Pads with leading zeros up to width but never cuts a longer number; callers pass non-negative
// values, so no sign lands inside the padding.
void append_digits(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// Civil date of a day count (proleptic Gregorian calendar), after the
// well-known era-based algorithm: exact for every 64-bit day count that
// results from a 64-bit time value.
void append_date(std::string& out, std::int64_t days) {
    // Shifts the count so day 0 is 0000-03-01, which puts the leap day last in the year. For days
    // = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, day = 1, month = 1,
    // year = 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11), each 153/5 days on average.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // A year below zero is printed as a minus sign followed by its magnitude padded to four
    // digits.
    if (year < 0) out += '-';
    append_digits(out, year < 0 ? -year : year, 4);
    out += '-';
    append_digits(out, month, 2);
    out += '-';
    append_digits(out, day, 2);
}

std::int64_t per_second(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::SECOND: return 1;
        case TimeUnit::MILLI: return 1000;
        case TimeUnit::MICRO: return 1000000;
        case TimeUnit::NANO: return 1000000000;
    }
    // Reached only for a value outside the enumeration.
    return 1;
}

int fraction_digits(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::SECOND: return 0;
        case TimeUnit::MILLI: return 3;
        case TimeUnit::MICRO: return 6;
        case TimeUnit::NANO: return 9;
    }
    return 0;
}

// seconds within a day and the fraction below the second
void append_clock(std::string& out, std::int64_t seconds, std::int64_t fraction, TimeUnit unit) {
    // seconds must lie in [0, 86400); both callers keep it there.
    append_digits(out, seconds / 3600, 2);
    out += ':';
    append_digits(out, seconds / 60 % 60, 2);
    out += ':';
    append_digits(out, seconds % 60, 2);
    if (const int digits = fraction_digits(unit); digits > 0) {
        out += '.';
        append_digits(out, fraction, digits);
    }
}

}  // namespace

std::string date_text(std::int64_t days) {
    std::string out;
    append_date(out, days);
    return out;
}

std::string time_text(std::int64_t value, TimeUnit unit) {
    const std::int64_t scale = per_second(unit);
    // With floor division the fraction stays non-negative: -1 ms gives seconds = -1, fraction 999,
    // and the text 23:59:59.999.
    const std::int64_t seconds = floor_div(value, scale);
    std::string out;
    // A time of day beyond a day (not valid Arrow) still gets a text: hours wrap.
    append_clock(out, ((seconds % 86400) + 86400) % 86400, value - seconds * scale, unit);
    return out;
}

std::string timestamp_text(std::int64_t value, TimeUnit unit, bool utc) {
    const std::int64_t scale = per_second(unit);
    const std::int64_t seconds = floor_div(value, scale);
    // A value of -1 second gives days = -1 (1969-12-31) and 86399 seconds into that day, so the
    // clock reads 23:59:59.
    const std::int64_t days = floor_div(seconds, 86400);
    std::string out;
    append_date(out, days);
    out += 'T';
    append_clock(out, seconds - days * 86400, value - seconds * scale, unit);
    if (utc) out += 'Z';
    return out;
}

std::string decimal_text(const std::uint64_t* words, int limbs, std::int32_t scale) {
    // The magnitude in 32-bit limbs, least significant first, so that one
    // division step fits 64-bit arithmetic.
    const bool negative = (words[limbs - 1] >> 63) != 0;
    std::vector<std::uint32_t> magnitude;
    bool carry = negative;  // two's complement: invert and add one
    for (int i = 0; i < limbs; ++i) {
        std::uint64_t w = negative ? ~words[i] : words[i];
        if (carry) {
            w += 1;
            carry = w == 0;
        }
        magnitude.push_back(static_cast<std::uint32_t>(w));
        magnitude.push_back(static_cast<std::uint32_t>(w >> 32));
    }
    // Digits, last first, by repeated division by 10^9.
    constexpr std::uint32_t kChunk = 1000000000;
    std::string digits;
    // Each pass divides the whole magnitude by 10^9 from the top limb down. rest stays below 10^9,
    // so (rest << 32) | w fits in 64 bits. Each remainder yields nine digits, least significant
    // first, zero padded.
    while (std::any_of(magnitude.begin(), magnitude.end(), [](std::uint32_t w) { return w != 0; })) {
        std::uint64_t rest = 0;
        for (auto w = magnitude.rbegin(); w != magnitude.rend(); ++w) {
            const std::uint64_t current = (rest << 32) | *w;
            *w = static_cast<std::uint32_t>(current / kChunk);
            rest = current % kChunk;
        }
        for (int i = 0; i < 9; ++i) {
            digits.push_back(static_cast<char>('0' + rest % 10));
            rest /= 10;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (digits.empty()) digits.push_back('0');
    std::reverse(digits.begin(), digits.end());
    if (scale < 0) {
        // With scale -2, 5 becomes "500"; zero gets no zeros appended.
        if (digits != "0") digits.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
    } else if (scale > 0) {
        const auto places = static_cast<std::size_t>(scale);
        // With scale 3, "5" becomes "0005" and then "0.005".
        if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
        digits.insert(digits.size() - places, 1, '.');
    }
    if (negative) digits.insert(0, 1, '-');
    return digits;
}

// Exponent 0 is subnormal (mantissa · 2^-24), 31 is infinity or NaN, and anything else adds the
// implicit bit: 0x3C00 gives 1024 · 2^-10 = 1.0.
double half_to_double(std::uint16_t bits) {
    const int sign = (bits >> 15) & 1;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    double value;
    if (exponent == 0) {
        value = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? HUGE_VAL : std::nan("");
    } else {
        value = std::ldexp(mantissa + 1024, exponent - 25);
    }
    return sign ? -value : value;
}

}  // namespace tolvi::arrow::detail
