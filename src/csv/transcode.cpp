#include "csv/transcode.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/message_text.hpp"
#include "csv/simd_internal.hpp"
#include "csv/utf8.hpp"

namespace tolvi::csv_detail {
namespace {

struct NameOf {
    std::string_view squashed;  // lower case, without "-", "_" and spaces
    Encoding encoding;
};

// Python's names and aliases of the supported codecs.
constexpr std::array kNames{
    NameOf{"utf8", Encoding::UTF8},           NameOf{"u8", Encoding::UTF8},
    NameOf{"utf", Encoding::UTF8},            NameOf{"cp65001", Encoding::UTF8},
    NameOf{"utf8ucs2", Encoding::UTF8},       NameOf{"utf8ucs4", Encoding::UTF8},
    NameOf{"utf8sig", Encoding::UTF8_SIG},    NameOf{"latin1", Encoding::LATIN1},
    NameOf{"latin", Encoding::LATIN1},        NameOf{"l1", Encoding::LATIN1},
    NameOf{"iso88591", Encoding::LATIN1},     NameOf{"iso8859", Encoding::LATIN1},
    NameOf{"8859", Encoding::LATIN1},         NameOf{"iso885911987", Encoding::LATIN1},
    NameOf{"isoir100", Encoding::LATIN1},     NameOf{"cp819", Encoding::LATIN1},
    NameOf{"ibm819", Encoding::LATIN1},       NameOf{"csisolatin1", Encoding::LATIN1},
    NameOf{"cp1252", Encoding::CP1252},       NameOf{"windows1252", Encoding::CP1252},
    NameOf{"1252", Encoding::CP1252},         NameOf{"utf16", Encoding::UTF16},
    NameOf{"u16", Encoding::UTF16},           NameOf{"utf16le", Encoding::UTF16_LE},
    NameOf{"unicodelittleunmarked", Encoding::UTF16_LE},
    NameOf{"utf16be", Encoding::UTF16_BE},    NameOf{"unicodebigunmarked", Encoding::UTF16_BE},
};

constexpr char kSupported[] = "utf-8, utf-8-sig, latin-1, cp1252, utf-16, utf-16-le, utf-16-be";

// Code points of the bytes 0x80 to 0x9F in cp1252; 0 where it defines none
// (0x81, 0x8D, 0x8F, 0x90, 0x9D). The other bytes are their own code points.
constexpr std::array<std::uint16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// An invalid sequence of `bad` bytes at the step's position: U+FFFD in its
// place when replacing (true: go on), else where the step stops (false).
bool take_invalid(Decoded& d, std::size_t bad, bool replace, char* out) {
    if (!replace) {
        d.invalid = true;
        d.bad = bad;
        return false;
    }
    std::memcpy(out + d.produced, kReplacement, 3);
    d.produced += 3;
    d.used += bad;
    return true;
}

// One byte, one code point: latin-1, and cp1252 through its table.
Decoded decode_single_bytes(bool cp1252, bool replace, const char* in, std::size_t n, char* out) {
    Decoded d;
    while (d.used < n) {
        const std::size_t ascii = ascii_prefix(in + d.used, n - d.used);
        std::memcpy(out + d.produced, in + d.used, ascii);
        d.used += ascii;
        d.produced += ascii;
        while (d.used < n) {
            const auto byte = static_cast<unsigned char>(in[d.used]);
            if (byte < 0x80) break;
            std::uint32_t code = byte;
            if (cp1252 && byte < 0xA0) code = kCp1252High[byte - 0x80];
            if (code == 0) {
                if (!take_invalid(d, 1, replace, out)) return d;
                continue;
            }
            d.produced += put_utf8(code, out + d.produced);
            ++d.used;
        }
    }
    return d;
}

Decoded decode_utf8(bool check, bool replace, const char* in, std::size_t n, bool last, char* out) {
    Decoded d;
    if (!check) {
        std::memcpy(out, in, n);
        d.used = d.produced = n;
        return d;
    }
    while (d.used < n) {
        const Utf8Check c = check_utf8(in + d.used, n - d.used);
        std::memcpy(out + d.produced, in + d.used, c.valid);
        d.used += c.valid;
        d.produced += c.valid;
        if (d.used == n) break;
        // A sequence cut by the end of the bytes: whole in the next step, or
        // at the very end one invalid sequence (its bytes are a maximal subpart).
        if (!c.invalid && !last) break;
        const std::size_t bad =
            c.invalid ? utf8_sequence(reinterpret_cast<const unsigned char*>(in + d.used), n - d.used).length
                      : n - d.used;
        if (!take_invalid(d, bad, replace, out)) return d;
    }
    return d;
}

// UTF-16 in units of two bytes; a surrogate pair is one code point, and a
// surrogate without its partner, or an odd byte at the end, one invalid sequence.
Decoded decode_utf16(bool big_endian, bool replace, const char* in, std::size_t n, bool last, char* out) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(in);
    const auto unit = [&](std::size_t at) {
        return big_endian ? static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1])
                          : static_cast<std::uint32_t>(bytes[at + 1] << 8 | bytes[at]);
    };
    Decoded d;
    while (d.used < n) {
        std::size_t bad = 0;
        if (n - d.used < 2) {
            if (!last) break;
            bad = n - d.used;
        } else if (const std::uint32_t u = unit(d.used); u < 0xD800 || u > 0xDFFF) {
            d.produced += put_utf8(u, out + d.produced);
            d.used += 2;
            continue;
        } else if (u >= 0xDC00) {
            bad = 2;  // a low surrogate first
        } else if (n - d.used < 4) {
            if (!last) break;
            bad = n - d.used;  // cut short at the end: one sequence
        } else if (const std::uint32_t low = unit(d.used + 2); low >= 0xDC00 && low <= 0xDFFF) {
            d.produced += put_utf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out + d.produced);
            d.used += 4;
            continue;
        } else {
            bad = 2;  // a high surrogate without a low one
        }
        if (!take_invalid(d, bad, replace, out)) return d;
    }
    return d;
}

}  // namespace

Encoding encoding_from_name(std::string_view name) {
    std::string squashed;
    for (const char c : name) {
        if (c == '-' || c == '_' || c == ' ') continue;
        squashed += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const auto& n : kNames)
        if (n.squashed == squashed) return n.encoding;
    throw std::invalid_argument("unknown encoding: " + detail::message_text(name) + " (supported: " + kSupported + ")");
}

std::string_view encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::UTF8: return "utf-8";
        case Encoding::UTF8_SIG: return "utf-8-sig";
        case Encoding::LATIN1: return "latin-1";
        case Encoding::CP1252: return "cp1252";
        case Encoding::UTF16: return "utf-16";
        case Encoding::UTF16_LE: return "utf-16-le";
        case Encoding::UTF16_BE: return "utf-16-be";
    }
    return "utf-8";
}

Decoded decode_text(Encoding encoding, bool check, bool replace, const char* in, std::size_t n, bool last, char* out) {
    switch (encoding) {
        case Encoding::LATIN1: return decode_single_bytes(false, replace, in, n, out);
        case Encoding::CP1252: return decode_single_bytes(true, replace, in, n, out);
        case Encoding::UTF16:
        case Encoding::UTF16_LE: return decode_utf16(false, replace, in, n, last, out);
        case Encoding::UTF16_BE: return decode_utf16(true, replace, in, n, last, out);
        case Encoding::UTF8:
        case Encoding::UTF8_SIG: break;
    }
    return decode_utf8(check, replace, in, n, last, out);
}

}  // namespace tolvi::csv_detail
