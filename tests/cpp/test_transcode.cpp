// The UTF-8 check and the decoders against plain byte-by-byte models on
// random input, decoded whole and in random steps; then whole reads: each
// encoding reads to the frame of its UTF-8 twin, and invalid bytes fail with
// their place or become U+FFFD.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/transcode.hpp"
#include "csv/utf8.hpp"
#include "read_hooks.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/errors.hpp"
#include "tolvi/value_to_text.hpp"

using namespace tolvi;
using namespace tolvi::csv_detail;
using test_support::TempCsv;

namespace {

// --- the models ---------------------------------------------------------------------

std::string model_utf8(std::uint32_t cp) {
    std::string out;
    const auto add = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
        add(cp);
    } else {
        // Continuation bytes from the lowest six bits up, then the lead.
        std::string tail;
        int bits = 6;
        while (cp >= (1u << bits)) {
            tail.insert(tail.begin(), static_cast<char>(0x80 | (cp & 0x3F)));
            cp >>= 6;
            bits -= 1;
        }
        const unsigned lead_marks = 0xFF00u >> (tail.size() + 1);
        add((lead_marks & 0xFF) | cp);
        out += tail;
    }
    return out;
}

// The length a lead byte announces by its high bits; 0 for no lead byte.
std::size_t announced(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// Whether the bytes are exactly one valid sequence: decoded by their bits,
// then written again the shortest way, which overlong forms are not.
bool model_valid(const std::string& s) {
    const std::size_t length = announced(static_cast<unsigned char>(s[0]));
    if (length == 0 || length != s.size()) return false;
    std::uint32_t cp = static_cast<unsigned char>(s[0]) & (length == 1 ? 0x7F : 0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
        cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    return model_utf8(cp) == s;
}

// Whether some bytes added after s make a valid sequence (tried one by one).
bool model_valid_start(const std::string& s) {
    const std::size_t length = announced(static_cast<unsigned char>(s[0]));
    if (length == 0 || s.size() >= length) return false;
    for (int next = 0x80; next <= 0xBF; ++next) {
        std::string whole = s + static_cast<char>(next);
        whole.resize(length, '\x80');
        if (model_valid(whole)) return true;
    }
    return false;
}

struct ModelResult {
    std::string text;
    bool failed = false;
    std::size_t fault = 0;  // input offset of the invalid sequence
    std::size_t bad = 0;    // its length
};

// UTF-8 a byte at a time: a valid sequence is kept, an invalid one (its
// maximal subpart: the longest valid start, at least one byte) is U+FFFD or the end.
ModelResult model_decode_utf8(const std::string& in, bool replace) {
    ModelResult r;
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t length = announced(static_cast<unsigned char>(in[i]));
        if (length != 0 && i + length <= in.size() && model_valid(in.substr(i, length))) {
            r.text += in.substr(i, length);
            i += length;
            continue;
        }
        std::size_t bad = 1;
        while (i + bad < in.size() && model_valid_start(in.substr(i, bad + 1))) ++bad;
        if (!replace) return {r.text, true, i, bad};
        r.text += "\xEF\xBF\xBD";
        i += bad;
    }
    return r;
}

// cp1252's bytes 0x80 to 0x9F, as text; "?" where it defines none.
const std::vector<std::string> kCp1252 = {"€", "?", "‚", "ƒ", "„", "…", "†", "‡", "ˆ", "‰", "Š", "‹", "Œ", "?", "Ž", "?",
                                          "?", "‘", "’", "“", "”", "•", "–", "—", "˜", "™", "š", "›", "œ", "?", "ž", "Ÿ"};

ModelResult model_decode_single(const std::string& in, bool cp1252, bool replace) {
    ModelResult r;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (!cp1252 || b < 0x80 || b >= 0xA0) {
            r.text += model_utf8(b);
        } else if (kCp1252[b - 0x80] != "?") {
            r.text += kCp1252[b - 0x80];
        } else {
            if (!replace) return {r.text, true, i, 1};
            r.text += "\xEF\xBF\xBD";
        }
    }
    return r;
}

ModelResult model_decode_utf16(const std::string& in, bool big, bool replace) {
    ModelResult r;
    const auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(in[at]);
        const auto b = static_cast<unsigned char>(in[at + 1]);
        return big ? std::uint32_t(a) << 8 | b : std::uint32_t(b) << 8 | a;
    };
    for (std::size_t i = 0; i < in.size();) {
        std::size_t bad = in.size() - i;  // an odd byte, or a high surrogate, at the end
        if (in.size() - i >= 2) {
            const std::uint32_t u = unit(i);
            const bool high = u >= 0xD800 && u < 0xDC00;
            const bool low = u >= 0xDC00 && u < 0xE000;
            if (!high && !low) {
                r.text += model_utf8(u);
                i += 2;
                continue;
            }
            if (low) bad = 2;
            if (high && in.size() - i >= 4) {
                const std::uint32_t next = unit(i + 2);
                if (next >= 0xDC00 && next < 0xE000) {
                    r.text += model_utf8(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                    i += 4;
                    continue;
                }
                bad = 2;
            }
        }
        if (!replace) return {r.text, true, i, bad};
        r.text += "\xEF\xBF\xBD";
        i += bad;
    }
    return r;
}

ModelResult model_decode(Encoding e, const std::string& in, bool replace) {
    switch (e) {
        case Encoding::LATIN1: return model_decode_single(in, false, replace);
        case Encoding::CP1252: return model_decode_single(in, true, replace);
        case Encoding::UTF16_LE: return model_decode_utf16(in, false, replace);
        case Encoding::UTF16_BE: return model_decode_utf16(in, true, replace);
        default: return model_decode_utf8(in, replace);
    }
}

// decode_text in steps of random sizes, the undecoded end of each carried into the next.
ModelResult decode_in_steps(Encoding e, const std::string& in, bool replace, std::mt19937& rng) {
    ModelResult r;
    std::string pending;
    std::size_t consumed = 0;  // input offset of pending[0]
    for (std::size_t at = 0;;) {
        const std::size_t step = std::min<std::size_t>(rng() % 9, in.size() - at);
        pending += in.substr(at, step);
        at += step;
        const bool last = at == in.size();
        std::string out(max_decoded(pending.size()), '\0');
        const Decoded d = decode_text(e, true, replace, pending.data(), pending.size(), last, out.data());
        EXPECT_LE(d.produced, out.size());
        r.text += out.substr(0, d.produced);
        if (d.invalid) return {r.text, true, consumed + d.used, d.bad};
        EXPECT_TRUE(last ? d.used == pending.size() : pending.size() - d.used < 4);
        pending.erase(0, d.used);
        consumed += d.used;
        if (last) return r;
    }
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
    // Mostly pieces of valid text, some random bytes, so that both the
    // valid and the invalid paths are taken often.
    static const std::vector<std::string> pieces = {"a", ",", "\n", "é", "€", "𝄞", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
    std::string s;
    while (s.size() < n) {
        if (rng() % 4 == 0) s.push_back(static_cast<char>(rng() % 256));
        else s += pieces[rng() % pieces.size()];
    }
    return s;
}

// --- the UTF-8 check and the decoders against the models -----------------------------

TEST(Utf8Check, MatchesTheModelOnRandomBytes) {
    std::mt19937 rng(41);
    for (int i = 0; i < 4000; ++i) {
        const std::string in = random_bytes(rng, rng() % 80);
        const ModelResult want = model_decode_utf8(in, false);
        const Utf8Check c = check_utf8(in.data(), in.size());
        if (!want.failed) {
            EXPECT_EQ(c.valid, in.size()) << testing::PrintToString(in);
            continue;
        }
        EXPECT_EQ(c.valid, want.fault) << testing::PrintToString(in);
        // A sequence the bytes end inside is no fault of check_utf8's.
        const bool cut = want.fault + want.bad == in.size() && model_valid_start(in.substr(want.fault));
        EXPECT_EQ(c.invalid, !cut) << testing::PrintToString(in);
    }
}

TEST(Utf8Check, EveryTwoAndThreeByteStartAgreesWithTheModel) {
    for (int a = 0x80; a < 0x100; ++a) {
        for (int b = 0; b < 0x100; ++b) {
            const std::string s{static_cast<char>(a), static_cast<char>(b), '\x80', '\x80'};
            const ModelResult want = model_decode_utf8(s, false);
            const Utf8Check c = check_utf8(s.data(), s.size());
            EXPECT_EQ(c.valid, want.failed ? want.fault : s.size()) << a << " " << b;
        }
    }
}

TEST(Decoders, MatchTheModelsWholeAndInSteps) {
    std::mt19937 rng(43);
    for (const Encoding e : {Encoding::UTF8, Encoding::LATIN1, Encoding::CP1252, Encoding::UTF16_LE, Encoding::UTF16_BE}) {
        for (int i = 0; i < 1500; ++i) {
            const std::string in = random_bytes(rng, rng() % 60);
            for (const bool replace : {false, true}) {
                const ModelResult want = model_decode(e, in, replace);
                std::string out(max_decoded(in.size()), '\0');
                const Decoded d = decode_text(e, true, replace, in.data(), in.size(), true, out.data());
                const std::string label = std::string(encoding_name(e)) + " " + testing::PrintToString(in);
                EXPECT_EQ(out.substr(0, d.produced), want.text) << label;
                EXPECT_EQ(d.invalid, want.failed) << label;
                if (want.failed) {
                    EXPECT_EQ(d.used, want.fault) << label;
                    EXPECT_EQ(d.bad, want.bad) << label;
                }
                const ModelResult stepped = decode_in_steps(e, in, replace, rng);
                EXPECT_EQ(stepped.text, want.text) << label;
                EXPECT_EQ(stepped.failed, want.failed) << label;
                EXPECT_EQ(stepped.fault, want.fault) << label;
            }
        }
    }
}

TEST(Decoders, UncheckedUtf8IsCopied) {
    const std::string in = "a\xFF\xC3";
    std::string out(max_decoded(in.size()), '\0');
    const Decoded d = decode_text(Encoding::UTF8, false, false, in.data(), in.size(), true, out.data());
    EXPECT_EQ(out.substr(0, d.produced), in);
    EXPECT_FALSE(d.invalid);
}

TEST(EncodingNames, MatchLikePythonCodecNames) {
    const std::vector<std::pair<std::string, Encoding>> table = {
        {"utf-8", Encoding::UTF8},          {"UTF8", Encoding::UTF8},           {"u8", Encoding::UTF8},
        {"utf_8_sig", Encoding::UTF8_SIG},  {"UTF-8-SIG", Encoding::UTF8_SIG},  {"latin-1", Encoding::LATIN1},
        {"latin1", Encoding::LATIN1},       {"ISO-8859-1", Encoding::LATIN1},   {"iso8859_1", Encoding::LATIN1},
        {"l1", Encoding::LATIN1},           {"cp1252", Encoding::CP1252},       {"Windows-1252", Encoding::CP1252},
        {"utf-16", Encoding::UTF16},        {"UTF16", Encoding::UTF16},         {"utf-16-le", Encoding::UTF16_LE},
        {"utf_16le", Encoding::UTF16_LE},   {"UTF-16BE", Encoding::UTF16_BE},   {"utf 16 be", Encoding::UTF16_BE},
    };
    for (const auto& [name, want] : table) EXPECT_EQ(encoding_from_name(name), want) << name;
    for (const std::string bad : {"", "ascii", "utf-32", "cp1251", "latin-2", "utf-8x"}) {
        const std::string msg = test_support::message_of([&] { encoding_from_name(bad); });
        EXPECT_EQ(msg, "unknown encoding: " + bad +
                           " (supported: utf-8, utf-8-sig, latin-1, cp1252, utf-16, utf-16-le, utf-16-be)");
        EXPECT_THROW(encoding_from_name(bad), std::invalid_argument);
    }
}

// --- whole reads ------------------------------------------------------------------------

// UTF-8 text as code points, and code points in the encodings read.
std::vector<std::uint32_t> code_points(const std::string& utf8) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = announced(static_cast<unsigned char>(utf8[i]));
        std::uint32_t cp = static_cast<unsigned char>(utf8[i]) & (n == 1 ? 0x7F : 0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string encode(const std::string& utf8, Encoding e) {
    std::string out;
    for (const std::uint32_t cp : code_points(utf8)) {
        if (e == Encoding::LATIN1 || e == Encoding::CP1252) {
            std::size_t b = cp;
            if (e == Encoding::CP1252)
                for (std::size_t k = 0; k < kCp1252.size(); ++k)
                    if (code_points(kCp1252[k])[0] == cp && kCp1252[k] != "?") b = 0x80 + k;
            out.push_back(static_cast<char>(b));
            continue;
        }
        std::vector<std::uint32_t> units{cp};
        if (cp >= 0x10000) units = {0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)};
        for (const std::uint32_t u : units) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            if (e == Encoding::UTF16_BE) out += {hi, lo};
            else out += {lo, hi};
        }
    }
    return out;
}

using test_support::read_outcome;

std::string read_as(const std::string& bytes, const std::string& encoding, bool header = true,
                    const std::string& errors = "strict") {
    TempCsv file(bytes);
    CsvConfig c;
    c.has_header = header;
    c.source_encoding = encoding;
    c.validate_utf8 = true;
    c.encoding_errors = errors;
    return read_outcome(file.path(), c);
}

std::string read_plain(const std::string& bytes, bool header = true) {
    TempCsv file(bytes);
    CsvConfig c;
    c.has_header = header;
    return read_outcome(file.path(), c);
}

const std::string kText = "name,city,n\nRené,Zürich,1\n\"Ça, va\",€ 5,2\nÅsa,\"x\ny\",3\n";

TEST(EncodedRead, EachEncodingReadsAsItsUtf8Twin) {
    const std::string want = read_plain(kText);
    const std::string want_headerless = read_plain(kText, false);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"utf-8", kText},
        {"utf-8-sig", "\xEF\xBB\xBF" + kText},
        {"utf-8-sig", kText},  // the mark is optional
        {"latin-1", encode("name,city,n\nRené,Zürich,1\n\"Ça, va\",¤ 5,2\nÅsa,\"x\ny\",3\n", Encoding::LATIN1)},
        {"cp1252", encode(kText, Encoding::CP1252)},
        {"utf-16", "\xFF\xFE" + encode(kText, Encoding::UTF16_LE)},
        {"utf-16", "\xFE\xFF" + encode(kText, Encoding::UTF16_BE)},
        {"utf-16", encode(kText, Encoding::UTF16_LE)},  // no mark: little-endian
        {"utf-16-le", encode(kText, Encoding::UTF16_LE)},
        {"utf-16-be", encode(kText, Encoding::UTF16_BE)},
    };
    for (const auto& [encoding, bytes] : files) {
        for (const std::size_t read_size : {std::size_t{3}, std::size_t{7}, csv_detail::kReadSize}) {
            test_support::ReadSize sizes(read_size);
            const std::string label = encoding + " " + testing::PrintToString(bytes);
            if (encoding == "latin-1") {
                EXPECT_EQ(read_as(bytes, encoding), read_plain("name,city,n\nRené,Zürich,1\n\"Ça, va\",¤ 5,2\nÅsa,\"x\ny\",3\n")) << label;
                continue;
            }
            EXPECT_EQ(read_as(bytes, encoding), want) << label;
            EXPECT_EQ(read_as(bytes, encoding, false), want_headerless) << label;
        }
    }
}

TEST(EncodedRead, AMarkIsDroppedOnlyWhereItsEncodingSaysSo) {
    // utf-8-sig drops the mark of a headerless file; utf-8 keeps it (as U+FEFF) in the first field.
    EXPECT_EQ(read_as("\xEF\xBB\xBFx\n", "utf-8-sig", false), "col_0:string,x\n");
    EXPECT_EQ(read_as("\xEF\xBB\xBFx\n", "utf-8", false), "col_0:string,\xEF\xBB\xBFx\n");
    // utf-16-le keeps a mark as U+FEFF, which the header drops as it drops a UTF-8 one.
    EXPECT_EQ(read_as("\xFF\xFE" + encode("a\n1\n", Encoding::UTF16_LE), "utf-16-le"), "a:int64,1\n");
}

TEST(EncodedRead, LongFilesCrossDecodingSteps) {
    // Four-byte characters and surrogate pairs cut at every kind of boundary.
    std::string text = "id,word\n";
    for (int i = 0; i < 60000; ++i) text += std::to_string(i) + ",𝄞é€" + std::string(i % 5, 'a') + "\n";
    const std::string want = read_plain(text);
    EXPECT_EQ(read_as(text, "utf-8"), want);
    EXPECT_EQ(read_as(text, "utf-8", true, "replace"), want);
    EXPECT_EQ(read_as("\xEF\xBB\xBF" + text, "utf-8-sig"), want);
    EXPECT_EQ(read_as(encode(text, Encoding::UTF16_BE), "utf-16-be"), want);
    EXPECT_EQ(read_as("\xFF\xFE" + encode(text, Encoding::UTF16_LE), "utf-16"), want);
}

TEST(EncodedRead, InvalidBytesFailWithTheirPlace) {
    const std::string latin = encode("name,city\nRené,Zürich\nAnna,Köln\n", Encoding::LATIN1);
    // The é of René: line 2, column 1, byte offset 13. What to do about it
    // is the front ends' to say, each in its own terms.
    const std::string want = "error: invalid UTF-8 (byte 0xE9) at line 2, column 1 (\"name\"), byte offset 13";
    for (const std::size_t read_size : {std::size_t{3}, csv_detail::kReadSize}) {
        test_support::ReadSize sizes(read_size);
        EXPECT_EQ(read_as(latin, "utf-8"), want);
        EXPECT_EQ(read_as(latin, ""), want);
        EXPECT_EQ(read_as(latin, "utf-8-sig"), want);
    }
    TempCsv file(latin);
    CsvConfig checked;
    checked.validate_utf8 = true;
    EXPECT_THROW(CsvReader(checked).read(file.path()), std::range_error);
    EXPECT_THROW(CsvReader(checked).scan_schema(file.path()), std::range_error);
    try {
        CsvReader(checked).read(file.path());
        ADD_FAILURE() << "read without an error";
    } catch (const ErrorInfo& e) {
        EXPECT_EQ(e.kind(), ErrorKind::INVALID_ENCODING);
        EXPECT_EQ(e.place().line, 2u);
        EXPECT_EQ(e.place().column, std::optional<std::string>("name"));
        EXPECT_EQ(e.place().offset, 13u);
        EXPECT_EQ(e.place().encoding, "utf-8");
    }

    // In a quoted field over two lines, in the header, in a headerless file, cut short at the end.
    EXPECT_EQ(read_as("a,b\n1,\"x\ny\xFF\"\n", "utf-8"),
              "error: invalid UTF-8 (byte 0xFF) at line 3, column 2 (\"b\"), byte offset 10");
    EXPECT_EQ(read_as("a,\xC3(\n", "utf-8"), "error: invalid UTF-8 (byte 0xC3) at line 1, column 2, byte offset 2");
    EXPECT_EQ(read_as("1,2\r\n3,4\xE2\x82", "utf-8", false),
              "error: invalid UTF-8 (bytes 0xE2 0x82) at line 2, column 2, byte offset 8");
    EXPECT_EQ(read_as("x\n\xF0\x9D\x84", "utf-8-sig", true, "strict"),
              "error: invalid UTF-8 (bytes 0xF0 0x9D 0x84) at line 2, column 1 (\"x\"), byte offset 2");
    // The byte offset is the file's, also past a byte order mark and in UTF-16.
    EXPECT_EQ(read_as("\xEF\xBB\xBF" "a\n\x80\n", "utf-8-sig"),
              "error: invalid UTF-8 (byte 0x80) at line 2, column 1 (\"a\"), byte offset 5");
    EXPECT_EQ(read_as("\xFF\xFE" + encode("a,b\n1,", Encoding::UTF16_LE) + std::string("\x00\xD8" "A\x00", 4), "utf-16"),
              "error: invalid UTF-16 (bytes 0x00 0xD8) at line 2, column 2 (\"b\"), byte offset 14");
    EXPECT_EQ(read_as("a\n\x81\n", "cp1252"),
              "error: byte 0x81, which cp1252 leaves undefined, at line 2, column 1 (\"a\"), byte offset 2");
}

TEST(EncodedRead, ReplaceMakesEachInvalidSequenceOneReplacementCharacter) {
    EXPECT_EQ(read_as("a\nx\xE9y\n\xE2\x82z\n\xF0\x80\n", "utf-8", true, "replace"),
              "a:string,x\xEF\xBF\xBDy,\xEF\xBF\xBDz,\xEF\xBF\xBD\xEF\xBF\xBD\n");
    EXPECT_EQ(read_as("a\n\x81\n", "cp1252", true, "replace"), "a:string,\xEF\xBF\xBD\n");
    EXPECT_EQ(read_as(encode("a\n", Encoding::UTF16_LE) + "x", "utf-16-le", true, "replace"), "a:string,\xEF\xBF\xBD\n");
}

TEST(EncodedRead, TheDefaultsKeepTheBytes) {
    // No source encoding and no check: bytes pass as they are, and the carried name changes nothing.
    CsvConfig c;
    c.encoding = "latin-1";
    TempCsv file("a\n\xE9\n");
    EXPECT_EQ(read_outcome(file.path(), c), "a:string,\xE9\n");
    EXPECT_EQ(read_plain("\xEF\xBB\xBFx\n", false), "col_0:string,\xEF\xBB\xBFx\n");
}

TEST(EncodedRead, BadOptionsFailBeforeTheFileIsOpened) {
    CsvConfig c;
    c.source_encoding = "ebcdic";
    EXPECT_THROW(CsvReader(c).read("/no/such/file.csv"), std::invalid_argument);
    EXPECT_THROW(CsvReader(c).scan_schema("/no/such/file.csv"), std::invalid_argument);
    c.source_encoding = "utf-8";
    c.encoding_errors = "ignore";
    EXPECT_EQ(test_support::message_of([&] { CsvReader(c).read("/no/such/file.csv"); }),
              "encoding_errors must be \"strict\" or \"replace\", not: ignore");
}

TEST(EncodedRead, RefetchedTextsAndSamplesSeeTheDecodedText) {
    // A column that turns to string late makes the reader go back for its
    // texts; in a transcoded file those are decoded ones too.
    std::string text = "a,b\n";
    for (int i = 0; i < 30000; ++i) text += std::to_string(i) + ",é\n";
    text += "Zürich,ü\n";
    const std::string want = read_plain(text);
    // Windows that cut sequences, read again after the rewind.
    for (const std::size_t read_size : {std::size_t{4093}, csv_detail::kReadSize}) {
        test_support::ReadSize sizes(read_size);
        EXPECT_EQ(read_as(text, "utf-8"), want);
        EXPECT_EQ(read_as("\xEF\xBB\xBF" + text, "utf-8-sig"), want);
        EXPECT_EQ(read_as(encode(text, Encoding::LATIN1), "latin-1"), want);
        EXPECT_EQ(read_as(encode(text, Encoding::UTF16_LE), "utf-16-le"), want);
    }
}

// The bytes from a pipe, written whole before the read (they fit in its
// buffer): read once, front to back, with nothing to read again.
std::string read_piped(const std::string& bytes, const CsvConfig& config) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    for (std::size_t done = 0; done < bytes.size();) {
        const ::ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write to a pipe failed");
        done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
    std::string out = read_outcome("/proc/self/fd/" + std::to_string(ends[0]), config);
    ::close(ends[0]);
    return out;
}

TEST(EncodedRead, PipesReadAsFilesDo) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"", "a,b\n1,\"x\ny\xFF\"\n"},
        {"", "\xEF\xBB\xBF" + kText},
        {"utf-8", "a\nb\xE2\x82"},
        {"utf-8-sig", "\xEF\xBB\xBF" "a\n\x80\n"},
        {"utf-8-sig", "\xEF\xBB\xBF" + kText},
        {"cp1252", encode(kText, Encoding::CP1252) + "\x9D"},
        {"utf-16", "\xFE\xFF" + encode(kText, Encoding::UTF16_BE)},
    };
    for (const auto& [encoding, bytes] : files) {
        for (const char* errors : {"strict", "replace"}) {
            for (const std::size_t read_size : {std::size_t{3}, csv_detail::kReadSize}) {
                test_support::ReadSize sizes(read_size);
                CsvConfig c;
                c.source_encoding = encoding;
                c.validate_utf8 = true;
                c.encoding_errors = errors;
                TempCsv file(bytes);
                EXPECT_EQ(read_piped(bytes, c), read_outcome(file.path(), c)) << encoding << " " << errors;
            }
        }
    }
}

}  // namespace
