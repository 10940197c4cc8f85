#pragma once
// Text as UTF-8: case mapping and white space of every character, through
// utf8proc. The text operations use these for cells that are not all ASCII;
// bytes that are not valid UTF-8 are kept as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi::detail {

enum class CaseMapping { lower, upper, title };

// The character that starts the text (whose first byte is not ASCII) and
// its length in bytes, or 0 where the bytes are not UTF-8: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or a
// value past U+10FFFF. Inline: the loops call it for every such character.
inline std::size_t decode_utf8(const char* text, std::size_t size, char32_t& code_point) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto follows = [&](std::size_t k) { return k < size && (p[k] & 0xC0) == 0x80; };
    const unsigned char lead = p[0];
    if (lead < 0xC2) return 0;  // ASCII is not asked for; continuation bytes, overlong leads
    if (lead < 0xE0) {
        if (!follows(1)) return 0;
        code_point = (char32_t{lead} & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (lead < 0xF0) {
        if (!follows(1) || !follows(2)) return 0;
        code_point = (char32_t{lead} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
        if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
        return 3;
    }
    if (lead < 0xF5) {
        if (!follows(1) || !follows(2) || !follows(3)) return 0;
        code_point = (char32_t{lead} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 | char32_t{p[2] & 0x3Fu} << 6 |
                     (p[3] & 0x3F);
        if (code_point < 0x10000 || code_point > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}
// Writes the UTF-8 form of a code point (at most U+10FFFF) and returns its length.
std::size_t encode_utf8(char32_t code_point, char* out);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without the White_Space characters at its ends.
std::string_view strip_unicode(std::string_view text);

// An ASCII byte in title case: a word separator (white space, '-', '.', '/',
// '_'), whatever the locale.
inline bool is_ascii_word_separator(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '.' || c == '/' || c == '_';
}

// The text with every character mapped by its simple case mapping. Title
// case capitalises the first letter of each word and lowers the rest; words
// end at the ASCII separators above and at every character outside ASCII
// that is neither a letter nor a combining mark. The result is written into
// `scratch` (grown as needed, never shrunk) and stays valid until its next use.
std::string_view map_case_unicode(std::string_view text, CaseMapping mapping, std::string& scratch);

}  // namespace tolvi::detail
