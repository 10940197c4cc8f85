#pragma once
// The variable part of an exception message: a name, a path or a value.

#include <string>
#include <string_view>

namespace tolvi::detail {

// what() hands a message over as a C string, which ends at its first NUL byte:
// "Duplicate column name: b" would name a column the file does not hold. So a
// NUL is written as the four characters \x00, as Python shows such a byte.
inline std::string message_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\0') out += "\\x00";
        else out += c;
    }
    return out;
}

}  // namespace tolvi::detail
