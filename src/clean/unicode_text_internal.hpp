#pragma once
// Text as UTF-8: case mapping and white space of every character, through
// utf8proc. The text operations use these for cells that are not all ASCII;
// bytes that are not valid UTF-8 are kept as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi::detail {

enum class CaseMapping { lower, upper, title };

// Whether every byte of the text is below 0x80.
bool is_ascii(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without the White_Space characters at its ends.
std::string_view strip_unicode(std::string_view text);

// An ASCII byte in title case: a word separator (white space, '-', '.', '/',
// '_'), whatever the locale.
bool is_ascii_word_separator(unsigned char c);

// The text with every character mapped by its simple case mapping. Title
// case capitalises the first letter of each word and lowers the rest; words
// end at the ASCII separators above and at every character outside ASCII
// that is neither a letter nor a combining mark. The result is written into
// `scratch` (grown as needed, never shrunk) and stays valid until its next use.
std::string_view map_case_unicode(std::string_view text, CaseMapping mapping, std::string& scratch);

}  // namespace tolvi::detail
