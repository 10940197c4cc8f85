#pragma once
// The text encodings a file may be read from, and their decoders to UTF-8.
// Each decoder is one pass over the bytes; decoding goes in steps of any size,
// a sequence cut by the end of one step finished in the next.

#include <cstddef>
#include <string_view>

namespace tolvi::csv_detail {

enum class Encoding { UTF8, UTF8_SIG, LATIN1, CP1252, UTF16, UTF16_LE, UTF16_BE };

// The encoding a name stands for. Names are matched as Python's codec names
// are, ignoring case, "-", "_" and spaces, with Python's aliases ("latin1",
// "iso-8859-1", "windows-1252", "utf8", ...). Throws std::invalid_argument
// "unknown encoding: " + name + " (supported: ...)" for any other name.
Encoding encoding_from_name(std::string_view name);

// The name the messages use ("utf-8", "cp1252", ...).
std::string_view encoding_name(Encoding encoding);

// What a decoding step did.
struct Decoded {
    std::size_t used = 0;      // input bytes decoded
    std::size_t produced = 0;  // UTF-8 bytes written
    // Whether the step stopped at an invalid sequence (at input byte `used`,
    // `bad` bytes long); only when not replacing.
    bool invalid = false;
    std::size_t bad = 0;
};

// The most UTF-8 bytes a step of n input bytes writes (a byte can become U+FFFD).
constexpr std::size_t max_decoded(std::size_t n) { return 3 * n + 3; }

// Decodes the n bytes at `in` from `encoding` (UTF8_SIG and UTF16 are taken
// as UTF-8 and UTF-16-LE: the byte order mark is the caller's) and writes
// UTF-8 at `out`, which has room for max_decoded(n) bytes. Each invalid
// sequence becomes U+FFFD when `replace`, else the step stops before it.
// Unless `last`, a sequence that the bytes end inside is left for the next
// step; with `last` it is an invalid sequence. For UTF-8, `check` false
// copies the bytes as they are.
Decoded decode_text(Encoding encoding, bool check, bool replace, const char* in, std::size_t n, bool last, char* out);

}  // namespace tolvi::csv_detail
