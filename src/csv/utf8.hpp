#pragma once
// UTF-8: checking bytes for it and writing code points in it. The check is
// the one every read with the UTF-8 check runs over the whole input, so an
// ASCII run costs the byte search of simd_internal.hpp alone.

#include <cstddef>
#include <cstdint>

namespace tolvi::csv_detail {

// One sequence at the start of some bytes.
struct Utf8Sequence {
    enum class Kind { VALID, INVALID, SHORT };
    // VALID: the sequence's length (1 to 4). INVALID: the length of its
    // maximal subpart, the longest start of a valid sequence there (at least
    // 1): each such run is one invalid sequence, as Unicode and Python's
    // decoder count them. SHORT: the bytes end inside a valid start, this long.
    std::size_t length = 0;
    Kind kind = Kind::VALID;
};

// The sequence at p, of the n > 0 bytes there.
inline Utf8Sequence utf8_sequence(const unsigned char* p, std::size_t n) {
    using Kind = Utf8Sequence::Kind;
    const unsigned lead = p[0];
    if (lead < 0x80) return {1, Kind::VALID};
    std::size_t length = 0;
    // The second byte's range rules out overlong forms, surrogates and code
    // points past U+10FFFF; the later ones are any continuation byte.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, Kind::INVALID};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == n) return {i, Kind::SHORT};
        if (p[i] < low || p[i] > high) return {i, Kind::INVALID};
        low = 0x80;
        high = 0xBF;
    }
    return {length, Kind::VALID};
}

// How far some bytes are UTF-8.
struct Utf8Check {
    std::size_t valid = 0;  // bytes from the start made of whole, valid sequences
    // Whether the bytes at `valid` are an invalid sequence; if not, and bytes
    // remain, the bytes end inside a sequence (at most 3 bytes of it).
    bool invalid = false;
};

// Checks the n bytes at p: ASCII runs many bytes at a time, the other
// sequences one at a time.
Utf8Check check_utf8(const char* p, std::size_t n);

// Writes the code point (below 0x110000, no surrogate) as UTF-8 at `to`;
// returns the bytes written (1 to 4).
inline std::size_t put_utf8(std::uint32_t code, char* to) {
    const auto byte = [](std::uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (code < 0x80) {
        to[0] = byte(code);
        return 1;
    }
    if (code < 0x800) {
        to[0] = byte(0xC0 | (code >> 6));
        to[1] = byte(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        to[0] = byte(0xE0 | (code >> 12));
        to[1] = byte(0x80 | ((code >> 6) & 0x3F));
        to[2] = byte(0x80 | (code & 0x3F));
        return 3;
    }
    to[0] = byte(0xF0 | (code >> 18));
    to[1] = byte(0x80 | ((code >> 12) & 0x3F));
    to[2] = byte(0x80 | ((code >> 6) & 0x3F));
    to[3] = byte(0x80 | (code & 0x3F));
    return 4;
}

// U+FFFD, which stands for an invalid sequence under encoding_errors="replace".
inline constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace tolvi::csv_detail
