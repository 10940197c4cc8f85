// The per-character loops of the Unicode text operations.

#include "clean/unicode_text_internal.hpp"

#include <utf8proc.h>

#include <array>
#include <cstring>

namespace tolvi::detail {
namespace {

char ascii_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }
char ascii_upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c & ~0x20 : c); }

// What title case asks of a character outside ASCII.
enum class WordPart : unsigned char { letter, mark, other };

WordPart word_part(char32_t code_point) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
    if (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) return WordPart::letter;
    if (category >= UTF8PROC_CATEGORY_MN && category <= UTF8PROC_CATEGORY_ME) return WordPart::mark;
    return WordPart::other;
}

// Unicode gives sharp s no one-character capital, so its simple upper and
// title mappings leave it as it is; utf8proc maps it to capital sharp s
// (U+1E9E), which German writes only by choice.
constexpr char32_t kSharpS = 0xDF;

char32_t mapped_by_library(char32_t code_point, CaseMapping mapping) {
    const auto c = static_cast<utf8proc_int32_t>(code_point);
    if (mapping == CaseMapping::lower) return static_cast<char32_t>(utf8proc_tolower(c));
    if (code_point == kSharpS) return code_point;
    return static_cast<char32_t>(mapping == CaseMapping::upper ? utf8proc_toupper(c) : utf8proc_totitle(c));
}

bool white_by_library(char32_t code_point) {
    if (code_point == 0x85) return true;  // NEXT LINE, a control character
    // White_Space outside ASCII is otherwise exactly the space, line and paragraph separators.
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

// Copies the 2 to 4 bytes of one character.
void copy_character(char* out, const char* src, std::size_t length) {
    out[0] = src[0];
    out[1] = src[1];
    if (length > 2) out[2] = src[2];
    if (length > 3) out[3] = src[3];
}

// The library's answers for the two-byte characters (Latin, Greek, Cyrillic,
// Hebrew, Arabic, ...), read once: most text outside ASCII is made of them.
struct TwoByteCharacters {
    static constexpr char32_t kEnd = 0x800;
    std::array<std::array<char32_t, kEnd>, 3> mapped{};  // by CaseMapping
    std::array<WordPart, kEnd> part{};
    std::array<bool, kEnd> white{};

    TwoByteCharacters() {
        for (char32_t c = 0x80; c < kEnd; ++c) {
            for (auto m : {CaseMapping::lower, CaseMapping::upper, CaseMapping::title})
                mapped[static_cast<std::size_t>(m)][c] = mapped_by_library(c, m);
            part[c] = word_part(c);
            white[c] = white_by_library(c);
        }
    }
};

const TwoByteCharacters& two_byte_characters() {
    static const TwoByteCharacters table;
    return table;
}

template <CaseMapping Mapping>
std::size_t map_case_into(std::string_view text, char* out) {
    const TwoByteCharacters& table = two_byte_characters();
    const auto& two_byte_mapped = table.mapped[static_cast<std::size_t>(Mapping)];
    const char* src = text.data();
    const std::size_t n = text.size();
    std::size_t at = 0;
    bool capitalise = true;
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            if constexpr (Mapping == CaseMapping::lower) {
                out[at] = ascii_lower(c);
            } else if constexpr (Mapping == CaseMapping::upper) {
                out[at] = ascii_upper(c);
            } else if (is_ascii_word_separator(c)) {
                out[at] = static_cast<char>(c);
                capitalise = true;
            } else {
                out[at] = capitalise ? ascii_upper(c) : ascii_lower(c);
                capitalise = false;
            }
            ++at;
            ++i;
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = decode_utf8(src + i, n - i, code_point);
        if (length == 0) {
            // Not UTF-8: the byte stays, and counts as part of a word as it always has.
            out[at++] = static_cast<char>(c);
            ++i;
            capitalise = false;
            continue;
        }
        const bool two_byte = code_point < TwoByteCharacters::kEnd;
        char32_t mapped = code_point;
        if constexpr (Mapping == CaseMapping::title) {
            const WordPart part = two_byte ? table.part[code_point] : word_part(code_point);
            if (part == WordPart::letter) {
                const CaseMapping m = capitalise ? CaseMapping::title : CaseMapping::lower;
                mapped = two_byte ? table.mapped[static_cast<std::size_t>(m)][code_point]
                                  : mapped_by_library(code_point, m);
                capitalise = false;
            } else if (part == WordPart::other) {
                capitalise = true;  // a mark belongs to the letter before it
            }
        } else {
            mapped = two_byte ? two_byte_mapped[code_point] : mapped_by_library(code_point, Mapping);
        }
        if (mapped == code_point) {
            copy_character(out + at, src + i, length);
            at += length;
        } else {
            at += encode_utf8(mapped, out + at);
        }
        i += length;
    }
    return at;
}

}  // namespace

std::size_t encode_utf8(char32_t code_point, char* out) {
    const auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (code_point < 0x80) {
        out[0] = byte(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = byte(0xC0 | code_point >> 6);
        out[1] = byte(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = byte(0xE0 | code_point >> 12);
        out[1] = byte(0x80 | (code_point >> 6 & 0x3F));
        out[2] = byte(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | code_point >> 18);
    out[1] = byte(0x80 | (code_point >> 12 & 0x3F));
    out[2] = byte(0x80 | (code_point >> 6 & 0x3F));
    out[3] = byte(0x80 | (code_point & 0x3F));
    return 4;
}

bool is_white_space(char32_t code_point) {
    if (code_point < 0x80) return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    if (code_point < TwoByteCharacters::kEnd) return two_byte_characters().white[code_point];
    return code_point <= 0x10FFFF && white_by_library(code_point);
}

// One character at a time from each end: an ASCII byte as it is, any other
// decoded; a byte that is not UTF-8 ends the trimming.
std::string_view strip_unicode(std::string_view text) {
    const char* p = text.data();
    std::size_t begin = 0;
    std::size_t end = text.size();
    const auto blank_at = [&](std::size_t i, std::size_t limit) -> std::size_t {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) return is_white_space(c) ? 1 : 0;
        char32_t code_point = 0;
        const std::size_t length = decode_utf8(p + i, limit - i, code_point);
        return length != 0 && is_white_space(code_point) ? length : 0;
    };
    while (begin < end) {
        const std::size_t length = blank_at(begin, end);
        if (length == 0) break;
        begin += length;
    }
    while (end > begin) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(p[start]) & 0xC0) == 0x80) --start;
        if (blank_at(start, end) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view map_case_unicode(std::string_view text, CaseMapping mapping, std::string& scratch) {
    // A character of two bytes or more maps to one of at most four bytes;
    // ASCII and bytes that are not UTF-8 keep their length.
    if (scratch.size() < 2 * text.size()) scratch.resize(2 * text.size());
    std::size_t length = 0;
    switch (mapping) {
        case CaseMapping::lower: length = map_case_into<CaseMapping::lower>(text, scratch.data()); break;
        case CaseMapping::upper: length = map_case_into<CaseMapping::upper>(text, scratch.data()); break;
        case CaseMapping::title: length = map_case_into<CaseMapping::title>(text, scratch.data()); break;
    }
    return {scratch.data(), length};
}

}  // namespace tolvi::detail
