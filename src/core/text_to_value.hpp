#pragma once
// Texts read as values: which number or bool a whole text is, and the value a
// number or bool text gives. The CSV reader, the casts and the fills all read
// texts through these functions. Each returns false (or NumberKind::NONE) for
// a text it does not take and leaves it to the caller to make that a null, an
// error or a reason to try another form; nothing here throws, and the usual
// forms are read without allocating.
//
// Numbers mean exactly what the C library makes of them: strtoll / strtod
// (full-text acceptance, prefix values). Plain decimal texts are read right
// here; every rarer form (hexadecimal, inf, nan, results the C library reports
// as out of range) goes to the C library itself.

#include <array>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace tolvi::detail {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// --- bool texts -------------------------------------------------------------

// Whether `text` equals `lower` (small letters) with ASCII letters compared
// case-insensitively; other bytes must match exactly.
inline bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Whether the text is "true" or "false" in any mix of ASCII cases; `value`
// says which. Setting bit 5 of a byte turns an ASCII capital into its small
// letter, and only a letter or its capital into that small letter.
inline bool bool_text(std::string_view text, bool& value) {
    std::uint32_t head = 0;
    std::uint32_t want = 0;
    if (text.size() == 4) {
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&want, "true", sizeof want);
        value = true;
        return (head | 0x20202020U) == want;
    }
    if (text.size() == 5) {
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&want, "fals", sizeof want);
        value = false;
        return (head | 0x20202020U) == want && (text[4] | 0x20) == 'e';
    }
    return false;
}

// Whether the text is "true" in any mix of ASCII cases, or "1".
inline bool true_or_one_text(std::string_view text) {
    if (text.size() == 1) return text[0] == '1';
    bool value = false;
    return text.size() == 4 && bool_text(text, value);
}

// bool_text, or "1" (true) / "0" (false).
inline bool bool_or_digit_text(std::string_view text, bool& value) {
    if (text.size() == 1 && (text[0] == '1' || text[0] == '0')) {
        value = text[0] == '1';
        return true;
    }
    return bool_text(text, value);
}

// --- integer texts ----------------------------------------------------------

// The digits from p up to the first other byte or `end`, appended to
// `value` (value * 10^k + digits; it wraps past 19 digits). Returns where
// they stop. One subtraction both tests a byte and gives its digit.
inline const char* append_digits(const char* p, const char* end, std::uint64_t& value) {
    std::uint64_t v = value;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) break;
        v = v * 10 + digit;
    }
    value = v;
    return p;
}

// The 1 to 8 bytes at p in the low bytes of a word, first byte lowest,
// read without a loop and without reading past them.
inline std::uint64_t load_short(const char* p, std::size_t n) {
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);  // overlaps the first four when n < 8
        return std::uint64_t{first} | (std::uint64_t{last} << (8 * (n - 4)));
    }
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// The value of 1 to 8 bytes, or false unless every one is a digit: digit by
// digit, the plain twin of eight_digits.
inline bool eight_digits_plain(const char* p, std::size_t n, std::uint64_t& out) {
    std::uint64_t v = 0;
    if (append_digits(p, p + n, v) != p + n) return false;
    out = v;
    return true;
}

// eight_digits_plain, faster: on a little-endian machine the bytes (after
// leading '0's up to eight) are tested and combined as one word in a few
// multiplications, rather than in a chain of one step per digit whose length
// a branch has to guess.
inline bool eight_digits(const char* p, std::size_t n, std::uint64_t& out) {
    if constexpr (std::endian::native == std::endian::little) {
        const unsigned shift = 8 * static_cast<unsigned>(8 - n);
        const std::uint64_t below = (std::uint64_t{1} << shift) - 1;
        std::uint64_t x = (load_short(p, n) << shift) | (0x3030303030303030ULL & below);
        // Every byte 0x30 to 0x39: high half 3, and still 3 after adding 6.
        constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
        if (((x & high) | (((x + 0x0606060606060606ULL) & high) >> 4)) != 0x3333333333333333ULL) return false;
        x -= 0x3030303030303030ULL;
        x = x * 10 + (x >> 8);  // pairs of digits
        x = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
             (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
        out = x;
        return true;
    } else {
        return eight_digits_plain(p, n, out);
    }
}

// A text that is an optional '-' and 1 to 18 digits, nothing else: its value
// (strtoll accepts it whole and in range). False for every other text.
inline bool plain_int64(std::string_view text, std::int64_t& out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative;
    const auto n = static_cast<std::size_t>(end - p);
    if (n < 1 || n > 18) return false;
    // Eight digits at a time, the first group of 1 to 8.
    const std::size_t head = (n - 1) % 8 + 1;
    std::uint64_t v = 0;
    if (!eight_digits(p, head, v)) return false;
    for (p += head; p != end; p += 8) {
        std::uint64_t group = 0;
        if (!eight_digits(p, 8, group)) return false;
        v = v * 100000000 + group;
    }
    const auto value = static_cast<std::int64_t>(v);  // 18 digits at most: no wrap
    out = negative ? -value : value;
    return true;
}

// Bytes that the locale may class as white space: all but ASCII letters and
// digits (never white space in any locale) and the signs.
inline constexpr auto may_be_space = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        table[c] = !(letter || (c >= '0' && c <= '9') || c == '+' || c == '-');
    }
    return table;
}();

// The leading base-10 integer of a text as strtoll reads it: white space (as
// the current locale classifies it), an optional sign, at least one digit.
// `used` is the number of bytes read. False for no digits or a value outside
// the 64-bit range (where strtoll reports a range error).
inline bool leading_int64(std::string_view text, std::int64_t& out, std::size_t& used) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p == end) return false;
    if (may_be_space[static_cast<unsigned char>(*p)]) {
        while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    const char* const first = p;
    std::uint64_t value = 0;
    p = append_digits(p, end, value);
    if (p - first > 18) {
        // 18 digits always fit. Up to 19 digits after the leading zeros the
        // value did not wrap and only needs comparing; more never fit.
        const char* significant = first;
        while (significant != p && *significant == '0') ++significant;
        const std::uint64_t limit = (std::uint64_t{1} << 63) - (negative ? 0 : 1);
        if (p - significant > 19 || (p - significant == 19 && value > limit)) return false;
    }
    // -2^63 is the one value whose magnitude has no positive int64.
    out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    used = static_cast<std::size_t>(p - text.data());
    return true;
}

// std::stoll's value of the text; false wherever std::stoll throws.
inline bool parse_int64(std::string_view text, std::int64_t& out) {
    std::size_t used = 0;
    return leading_int64(text, out, used);
}

// --- double texts -----------------------------------------------------------

inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits, an optional '.' and digits at p: their value as one integer (it
// wraps past 19 digits), how many digits there are, and the power of ten of
// the last one. Returns where they end. Digits are counted from positions
// afterwards: the loops only step and multiply.
inline const char* decimal_digits(const char* p, const char* end, std::uint64_t& mantissa, std::ptrdiff_t& digits,
                                  std::ptrdiff_t& scale) {
    mantissa = 0;
    const char* const whole = p;
    p = append_digits(p, end, mantissa);
    digits = p - whole;
    scale = 0;
    if (p != end && *p == '.') {
        const char* const fraction = ++p;
        p = append_digits(p, end, mantissa);
        digits += p - fraction;
        scale = fraction - p;
    }
    return p;
}

// The decimal number at p (digits, an optional '.' and digits, an optional
// exponent), read by hand when it is short enough for one exactly rounded
// operation: a mantissa below 2^53 scaled by an exact power of ten. False when
// there is no number at p or it is too long; `stop` is then unset.
inline bool short_decimal(const char* p, const char* end, double& out, const char*& stop) {
    const auto& powers = exact_powers_of_ten;
    std::uint64_t mantissa = 0;
    std::ptrdiff_t digits = 0;
    std::ptrdiff_t scale = 0;
    p = decimal_digits(p, end, mantissa, digits, scale);
    if (digits == 0 || digits > 15) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* x = p + 1;
        const bool negative = x != end && *x == '-';
        if (x != end && (*x == '+' || *x == '-')) ++x;
        int exponent = 0;
        const char* first = x;
        for (; x != end && is_digit(*x) && x - first < 4; ++x) exponent = exponent * 10 + (*x - '0');
        if (x != end && is_digit(*x)) return false;  // a long exponent
        if (x != first) {
            scale += negative ? -exponent : exponent;
            p = x;
        }
    }
    if (scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(mantissa);
    out = scale >= 0 ? m * powers[scale] : m / powers[-scale];
    stop = p;
    return true;
}

// The decimal prefix of a text that starts like one (an optional '-', then a
// digit or '.', and no "0x"): true with strtod's value when strtod reports no
// range error, that is when the value is normal or a zero written with zero
// digits only (glibc flags every subnormal result). `used` is the length of
// the number. False: leave the text to the C library.
inline bool decimal_double(std::string_view text, double& out, std::size_t& used) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    const bool negative = p != end && *p == '-';
    p += negative;
    if (p == end || !(is_digit(*p) || *p == '.')) return false;
    if (*p == '0' && p + 1 != end && (p[1] == 'x' || p[1] == 'X')) return false;
    double v = 0.0;
    const char* stop = nullptr;
    if (short_decimal(p, end, v, stop)) {
        // At least 1e-22 or zero: never out of range.
        out = negative ? -v : v;
        used = static_cast<std::size_t>(stop - begin);
        return true;
    }
    const auto result = std::from_chars(begin, end, v);
    if (result.ec != std::errc{}) return false;
    if (v != 0.0 && std::fabs(v) < std::numeric_limits<double>::min()) return false;  // subnormal
    if (v == 0.0) {
        for (const char* q = p; q != result.ptr && (is_digit(*q) || *q == '.'); ++q)
            if (*q > '0') return false;  // a nonzero mantissa that underflowed
    }
    out = v;
    used = static_cast<std::size_t>(result.ptr - begin);
    return true;
}

// A whole text that is a plain decimal number: its value (strtod accepts it
// whole, without a range error). False for every other text.
inline bool plain_double(std::string_view text, double& out) {
    // The usual form in data files, digits with an optional fraction and at
    // most 15 digits in all, is read right here, as short_decimal would.
    const char* const end = text.data() + text.size();
    const bool negative = !text.empty() && text.front() == '-';
    std::uint64_t mantissa = 0;
    std::ptrdiff_t digits = 0;
    std::ptrdiff_t scale = 0;
    if (decimal_digits(text.data() + negative, end, mantissa, digits, scale) == end && digits != 0 && digits <= 15) {
        const double v = static_cast<double>(mantissa) / exact_powers_of_ten[-scale];  // x / 1 is x
        out = negative ? -v : v;
        return true;
    }
    std::size_t used = 0;
    return decimal_double(text, out, used) && used == text.size();
}

// Whether the C library reads '.' as the decimal point under the current
// locale. Asked once per operation, not per text.
bool locale_point_is_dot();

// strtod itself on the text up to its first NUL byte; the rules of
// leading_double. Out of line: it copies the text to terminate it.
bool c_library_double(std::string_view text, double& out, std::size_t& used);

// The leading floating-point number of a text as strtod reads it: true with
// its value and the number of bytes read; false when nothing is readable or
// the value overflows or underflows to zero. A subnormal value is kept (the C
// library flags it as a range error, but it is exact). The text ends at its
// first NUL byte, as for strtod.
//
// `point_is_dot`: plain decimal texts are read here with '.' as the point;
// pass locale_point_is_dot() for strtod's reading under any locale.
inline bool leading_double(std::string_view text, double& out, std::size_t& used, bool point_is_dot = true) {
    if (text.empty()) return false;
    if (point_is_dot && decimal_double(text, out, used)) return true;
    return c_library_double(text, out, used);
}

// std::stod's value of the text; false where nothing converts or the value
// overflows or underflows to zero. A subnormal value is kept (std::stod
// would throw for it and lose a representable number).
inline bool parse_double(std::string_view text, double& out) {
    std::size_t used = 0;
    return leading_double(text, out, used);
}

// --- whole texts by the standard conversions --------------------------------

// The value of a text that std::stoll / std::stod / a bool reading consume
// whole: leading white space and a '+' are allowed, nothing may follow;
// for bools "true" / "false" in any ASCII case, "1" and "0".
inline bool whole_text_value(std::string_view text, std::int64_t& out) {
    std::size_t used = 0;
    return leading_int64(text, out, used) && used == text.size();
}

inline bool whole_text_value(std::string_view text, double& out) {
    std::size_t used = 0;
    return leading_double(text, out, used, locale_point_is_dot()) && used == text.size();
}

inline bool whole_text_value(std::string_view text, bool& out) { return bool_or_digit_text(text, out); }

// --- whole texts, strictly -------------------------------------------------

// Stricter than the C library: no white space anywhere, no hexadecimal
// forms, nothing after the value. A text either is a value of the type or
// is not one; these never read a prefix. Casts and the reader's given column
// types use them.

// An optional sign and decimal digits, in the 64-bit range.
inline bool whole_int64(std::string_view text, std::int64_t& out) {
    if (plain_int64(text, out)) return true;
    const std::size_t digits_at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits_at >= text.size() || !is_digit(text[digits_at])) return false;
    std::size_t used = 0;
    return leading_int64(text, out, used) && used == text.size();
}

// inf, infinity or nan in any letter case, unsigned: its value.
inline bool double_word(std::string_view word, double& out) {
    if (equals_ascii_lower(word, "inf") || equals_ascii_lower(word, "infinity")) {
        out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (equals_ascii_lower(word, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

// An optional sign, then a decimal number (digits with an optional '.' and
// fraction, at least one digit, an optional exponent) or inf, infinity or nan
// in any letter case. The point is '.' whatever the locale. False for a value
// beyond the double range or one that underflows to zero; a subnormal value
// is kept.
inline bool whole_point_double(std::string_view text, double& out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p == end) return false;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (p == end) return false;
    double v = 0.0;
    if (is_digit(*p) || *p == '.') {
        const char* stop = nullptr;
        if (!(short_decimal(p, end, v, stop) && stop == end)) {
            // Long or far-scaled numbers. from_chars reads no sign here, no
            // blanks and no "0x" (it stops at the x), and reports overflow and
            // underflow to zero as out of range.
            const auto result = std::from_chars(p, end, v, std::chars_format::general);
            if (result.ec != std::errc{} || result.ptr != end) return false;
        }
    } else {
        if (!double_word(std::string_view(p, static_cast<std::size_t>(end - p)), v)) return false;
    }
    out = negative ? -v : v;
    return true;
}

// The same with a comma as the decimal mark (a '.' is then no mark).
bool whole_comma_double(std::string_view text, double& out);

inline bool whole_double(std::string_view text, double& out, bool decimal_comma = false) {
    return decimal_comma ? whole_comma_double(text, out) : whole_point_double(text, out);
}

// "true" or "false" in any mix of ASCII cases; `out` is set only on success.
inline bool whole_bool(std::string_view text, bool& out) {
    bool value = false;
    if (!bool_text(text, value)) return false;
    out = value;
    return true;
}

// --- the reading grammar --------------------------------------------------

// The grammar the front door reads every number and bool text by, the same
// for inference, given column types and casts: blanks (space and tab) around
// a text are no part of its value; int64 is an optional sign and decimal
// digits in the 64-bit range; float64 an optional sign and a decimal or
// exponent form (at least one digit), or inf, infinity or nan in any letter
// case; bool true or false in any letter case. No hexadecimal forms, no
// thousands separators, nothing after the value. A float64 text beyond the
// double range is the infinity of its sign, and one below it the zero (or
// the subnormal) it rounds to, as every decimal reader rounds it: a text of
// the form is always a float64. A digit string past the int64 range is a
// float64 text and no int64.

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text without the blanks around it.
inline std::string_view without_blanks(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first != last && is_blank(text[first])) ++first;
    while (last != first && is_blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Whether [p, end) is digits with an optional `mark` and digits (at least one
// digit in all), then an optional exponent: e or E, an optional sign, digits.
inline bool decimal_form(const char* p, const char* end, char mark) {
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

// For a decimal form whose value is beyond the double range either way:
// whether it is too large (its first significant digit stands at a power of
// ten above zero) rather than too small.
bool decimal_form_overflows(std::string_view body, char mark);

// The value of a whole decimal form with '.' as its mark (no sign, no
// blanks), rounded to the nearest double, past the range to infinity or zero.
inline double decimal_form_value(const char* p, const char* end) {
    double v = 0.0;
    const char* stop = nullptr;
    if (short_decimal(p, end, v, stop) && stop == end) return v;
    const auto result = std::from_chars(p, end, v, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return decimal_form_overflows(std::string_view(p, static_cast<std::size_t>(end - p)), '.')
                   ? std::numeric_limits<double>::infinity()
                   : 0.0;
    return v;
}

// An optional sign and decimal digits in the 64-bit range, blanks around.
inline bool strict_int64(std::string_view text, std::int64_t& out) {
    return whole_int64(without_blanks(text), out);
}

// A comma-marked decimal form, read as the point-marked one (out of line: it copies).
double comma_form_value(std::string_view body);

// An optional sign, then a decimal or exponent form with `mark` as its
// decimal mark (',' makes '.' no mark), or inf, infinity or nan; blanks around.
inline bool strict_double(std::string_view text, double& out, bool decimal_comma = false) {
    text = without_blanks(text);
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p == end) return false;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (p == end) return false;
    const char mark = decimal_comma ? ',' : '.';
    double v = 0.0;
    if (is_digit(*p) || *p == mark) {
        if (!decimal_form(p, end, mark)) return false;
        v = decimal_comma ? comma_form_value(std::string_view(p, static_cast<std::size_t>(end - p)))
                          : decimal_form_value(p, end);
    } else {
        if (!double_word(std::string_view(p, static_cast<std::size_t>(end - p)), v)) return false;
    }
    out = negative ? -v : v;
    return true;
}

// true or false in any mix of ASCII cases, blanks around; `out` is set only on success.
inline bool strict_bool(std::string_view text, bool& out) { return whole_bool(without_blanks(text), out); }

// --- which number a text is -------------------------------------------------

enum class NumberKind { NONE, INT64, FLOAT64 };

// The full-text tests through the C library, for the rare forms. An integer
// text outside the signed 64-bit range is not INT64; strtod then accepts it
// as FLOAT64.
NumberKind classify_number_slow(std::string_view text);

// Which number a whole text is: INT64 when strtoll consumes all of it without
// a range error, else FLOAT64 when strtod consumes all of it (range ignored).
inline NumberKind classify_number(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (begin == end) return NumberKind::NONE;
    const char* p = begin;
    if (*p == '-') ++p;
    if (p == end) return NumberKind::NONE;
    const char lead = *p;
    if (!is_digit(lead) && lead != '.') {
        // Only white space, '+' and the words inf / infinity / nan can still
        // make a number here; nothing after a '-' may be white space or '+'.
        const bool word = lead == 'i' || lead == 'I' || lead == 'n' || lead == 'N';
        if (p != begin) return word ? classify_number_slow(text) : NumberKind::NONE;
        if (word || lead == '+' || std::isspace(static_cast<unsigned char>(lead)))
            return classify_number_slow(text);
        return NumberKind::NONE;
    }
    const char* d = p;
    while (d != end && is_digit(*d)) ++d;
    const auto int_digits = d - p;
    if (d == end) {
        // 18 digits always fit; longer texts (leading zeros too) need the range test.
        if (int_digits <= 18) return NumberKind::INT64;
        std::int64_t v = 0;
        return std::from_chars(begin, end, v).ec == std::errc{} ? NumberKind::INT64
                                                                 : NumberKind::FLOAT64;
    }
    if (int_digits == 1 && lead == '0' && (*d == 'x' || *d == 'X')) return classify_number_slow(text);
    std::ptrdiff_t frac_digits = 0;
    if (*d == '.') {
        const char* f = ++d;
        while (d != end && is_digit(*d)) ++d;
        frac_digits = d - f;
    }
    if (int_digits + frac_digits == 0) return NumberKind::NONE;
    if (d != end && (*d == 'e' || *d == 'E')) {
        const char* x = d + 1;
        if (x != end && (*x == '+' || *x == '-')) ++x;
        const char* digits = x;
        while (x != end && is_digit(*x)) ++x;
        if (x == digits) return NumberKind::NONE;  // strtod stops before the 'e'
        d = x;
    }
    return d == end ? NumberKind::FLOAT64 : NumberKind::NONE;
}


// Which number a text is by the reading grammar: INT64 for a sign and digits
// in range, FLOAT64 for every other decimal or exponent form (digits past the
// int64 range too) and for inf, infinity and nan; blanks around allowed.
inline NumberKind strict_number_kind(std::string_view text, bool decimal_comma = false) {
    text = without_blanks(text);
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return NumberKind::NONE;
    const char mark = decimal_comma ? ',' : '.';
    if (is_digit(*p) || *p == mark) {
        const char* d = p;
        while (d != end && is_digit(*d)) ++d;
        if (d == end) {
            if (d - p <= 18) return NumberKind::INT64;
            std::int64_t v = 0;
            return whole_int64(text, v) ? NumberKind::INT64 : NumberKind::FLOAT64;
        }
        return decimal_form(p, end, mark) ? NumberKind::FLOAT64 : NumberKind::NONE;
    }
    const std::string_view word(p, static_cast<std::size_t>(end - p));
    return equals_ascii_lower(word, "inf") || equals_ascii_lower(word, "infinity") || equals_ascii_lower(word, "nan")
               ? NumberKind::FLOAT64
               : NumberKind::NONE;
}

}  // namespace tolvi::detail
