// The per-character loops of the Unicode text operations.

#include "clean/unicode_text_internal.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace tolvi::detail {
namespace {

constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

std::uint64_t load64(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

std::uint32_t load32(const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

const utf8proc_uint8_t* bytes_of(const char* p) { return reinterpret_cast<const utf8proc_uint8_t*>(p); }

// The code point at `p` and its length in bytes, or a negative length for
// bytes that are not UTF-8 (overlong forms and surrogates included).
utf8proc_ssize_t decode(const char* p, std::size_t n, utf8proc_int32_t& code_point) {
    return utf8proc_iterate(bytes_of(p), static_cast<utf8proc_ssize_t>(n), &code_point);
}

char ascii_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }
char ascii_upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c & ~0x20 : c); }

bool is_letter(utf8proc_category_t category) {
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool is_mark(utf8proc_category_t category) {
    return category >= UTF8PROC_CATEGORY_MN && category <= UTF8PROC_CATEGORY_ME;
}

// Unicode gives sharp s no one-character capital, so its simple upper and
// title mappings leave it as it is; utf8proc maps it to capital sharp s
// (U+1E9E), which German writes only by choice.
constexpr utf8proc_int32_t kSharpS = 0xDF;

utf8proc_int32_t to_upper(utf8proc_int32_t c) { return c == kSharpS ? c : utf8proc_toupper(c); }
utf8proc_int32_t to_title(utf8proc_int32_t c) { return c == kSharpS ? c : utf8proc_totitle(c); }

}  // namespace

bool is_ascii(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t seen = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) seen |= load64(p + i);
        seen |= load64(p + n - 8);
    } else if (n >= 4) {
        seen = load32(p) | load32(p + n - 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) seen |= static_cast<unsigned char>(p[i]);
    }
    return (seen & kHigh) == 0;
}

bool is_white_space(char32_t code_point) {
    if (code_point < 0x80) return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    if (code_point == 0x85) return true;  // NEXT LINE, a control character
    if (code_point > 0x10FFFF) return false;
    // White_Space outside ASCII is exactly the space, line and paragraph separators.
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

std::string_view strip_unicode(std::string_view text) {
    const char* p = text.data();
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        utf8proc_int32_t code_point = 0;
        const auto length = decode(p + begin, end - begin, code_point);
        if (length <= 0 || !is_white_space(static_cast<char32_t>(code_point))) break;
        begin += static_cast<std::size_t>(length);
    }
    while (end > begin) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(p[start]) & 0xC0) == 0x80) --start;
        utf8proc_int32_t code_point = 0;
        const auto length = decode(p + start, end - start, code_point);
        if (length != static_cast<utf8proc_ssize_t>(end - start) ||
            !is_white_space(static_cast<char32_t>(code_point)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_ascii_word_separator(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '.' || c == '/' || c == '_';
}

std::string_view map_case_unicode(std::string_view text, CaseMapping mapping, std::string& scratch) {
    // A character of two bytes or more maps to one of at most four bytes;
    // ASCII and invalid bytes keep their length.
    if (scratch.size() < 2 * text.size()) scratch.resize(2 * text.size());
    const char* src = text.data();
    const std::size_t n = text.size();
    char* const out = scratch.data();
    std::size_t at = 0;
    bool capitalise = true;
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            switch (mapping) {
                case CaseMapping::lower: out[at] = ascii_lower(c); break;
                case CaseMapping::upper: out[at] = ascii_upper(c); break;
                case CaseMapping::title:
                    if (is_ascii_word_separator(c)) {
                        out[at] = static_cast<char>(c);
                        capitalise = true;
                    } else {
                        out[at] = capitalise ? ascii_upper(c) : ascii_lower(c);
                        capitalise = false;
                    }
                    break;
            }
            ++at;
            ++i;
            continue;
        }
        utf8proc_int32_t code_point = 0;
        const auto length = decode(src + i, n - i, code_point);
        if (length <= 0) {
            // Not UTF-8: the byte stays, and counts as part of a word as it always has.
            out[at++] = static_cast<char>(c);
            ++i;
            capitalise = false;
            continue;
        }
        utf8proc_int32_t mapped = code_point;
        switch (mapping) {
            case CaseMapping::lower: mapped = utf8proc_tolower(code_point); break;
            case CaseMapping::upper: mapped = to_upper(code_point); break;
            case CaseMapping::title: {
                const auto category = utf8proc_category(code_point);
                if (is_letter(category)) {
                    mapped = capitalise ? to_title(code_point) : utf8proc_tolower(code_point);
                    capitalise = false;
                } else if (!is_mark(category)) {
                    // A mark belongs to the letter before it; anything else ends the word.
                    capitalise = true;
                }
                break;
            }
        }
        if (mapped == code_point) {
            std::memcpy(out + at, src + i, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
        } else {
            at += static_cast<std::size_t>(
                utf8proc_encode_char(mapped, reinterpret_cast<utf8proc_uint8_t*>(out + at)));
        }
        i += static_cast<std::size_t>(length);
    }
    return {out, at};
}

}  // namespace tolvi::detail
