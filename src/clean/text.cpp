// Whitespace stripping and case normalisation of string cells.

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "clean/row_ranges.hpp"
#include "clean/selection.hpp"
#include "clean/unicode_text_internal.hpp"
#include "core/run_control.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi {
namespace {

using ByteMap = std::array<unsigned char, 256>;

// Rebuilds a STRING column from the texts of its non-null cells; other types
// are not eligible. A transform either narrows a text (string_view to
// string_view: the result shares the column's blocks), maps its bytes one
// to one (copy(source, destination, length): the result gets new blocks), or
// appends one cell of any length (append(text, builder, scratch), with a
// scratch text of this column's own).
// A compact column stores the texts of its non-null rows only, so none of
// its stored texts is a null row's.
template <class Transform>
std::optional<Column> rewrite_strings(const Column& column, const Transform& transform) {
    if (column.dtype() != DType::STRING) return std::nullopt;
    if (column.size() == 0) return Column(column.name(), DType::STRING);
    const auto texts = column.stored_texts();
    const auto& cells = texts->cells();
    const std::size_t n = cells.size();
    const auto nulls = column.null_bits().reader();
    const bool compact = column.compact();
    // A long column's rows are split into ranges over the threads it may use.
    const std::size_t ranges = detail::row_range_count(n);
    if constexpr (std::is_invocable_r_v<std::string_view, const Transform&, std::string_view>) {
        // Narrowed views into the same blocks: each range writes its own rows.
        const auto narrowed = [&](std::size_t r) { return !compact && nulls[r] ? std::string_view() : transform(cells[r]); };
        // A column none of whose texts narrows is shared, not rebuilt: the
        // usual case for tidy data, found by a pass that writes nothing.
        std::size_t unchanged = 0;
        while (unchanged < n && narrowed(unchanged).size() == cells[unchanged].size()) {
            detail::checkpoint_rows(unchanged);
            ++unchanged;
        }
        if (unchanged == n) return column;
        TextViews out;
        if (ranges == 1) {
            out.reserve(n);
            for (std::size_t r = 0; r < n; ++r) {
                detail::checkpoint_rows(r);
                out.push_back(narrowed(r));
            }
        } else {
            out.resize(n);
            detail::parallel_loop(ranges, detail::row_threads(), [&](std::size_t k) {
                const auto [first, last] = detail::row_range(n, ranges, k);
                for (std::size_t r = first; r < last; ++r) {
                    detail::checkpoint_rows(r);
                    out[r] = narrowed(r);
                }
            });
        }
        return Column::from_texts(column.name(), texts->with_cells(std::move(out)), column.null_bits());
    } else {
        // New texts: each range fills a builder of its own, joined in order
        // (the blocks are handed over, the views copied).
        const auto fill = [&](TextCellsBuilder& out, std::size_t first, std::size_t last) {
            out.reserve(last - first);
            [[maybe_unused]] std::string scratch;
            for (std::size_t r = first; r < last; ++r) {
                detail::checkpoint_rows(r);
                if (!compact && nulls[r]) {
                    out.add_view({});
                    continue;
                }
                if constexpr (std::is_invocable_v<const Transform&, std::string_view, TextCellsBuilder&, std::string&>) {
                    transform(cells[r], out, scratch);
                } else {
                    const std::string_view text = cells[r];
                    transform(text.data(), out.add_uninitialized(text.size()), text.size());
                }
            }
        };
        TextCellsBuilder out;
        if (ranges == 1) {
            fill(out, 0, n);
        } else {
            std::vector<TextCellsBuilder> pieces(ranges);
            detail::parallel_loop(ranges, detail::row_threads(), [&](std::size_t k) {
                const auto [first, last] = detail::row_range(n, ranges, k);
                fill(pieces[k], first, last);
            });
            out.reserve(n);
            for (auto& piece : pieces) out.append(std::move(piece));
        }
        return Column::from_texts(column.name(), std::move(out).finish(), column.null_bits());
    }
}

template <class Transform>
Frame rewrite_string_columns(const Frame& frame, const std::vector<bool>& selected,
                             const Transform& transform) {
    return detail::rewrite_columns(frame, selected, [&transform](const Column& column) {
        return rewrite_strings(column, transform);
    });
}

template <class Word>
Word load(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

template <class Word>
void store(char* p, Word word) {
    std::memcpy(p, &word, sizeof word);
}

// The blanks stripped from ASCII: space, tab, LF and CR; with Unicode
// rules also vertical tab and form feed, as White_Space has them.
template <bool Unicode>
bool is_strip_space(char c) {
    if constexpr (Unicode) return c == ' ' || (c >= '\t' && c <= '\r');
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of every byte of `x` that equals `c` (exact: no false matches).
std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) {
    const std::uint64_t diff = x ^ (c * kOnes);
    return ~(((diff & ~kHigh) + ~kHigh) | diff | ~kHigh);
}

// The high bit of every byte of `x` that is not white space.
template <bool Unicode>
std::uint64_t non_space_bytes(std::uint64_t x) {
    if constexpr (Unicode) {
        // Tab to CR are one range (as in ascii_case_word); bytes from 0x80 are never in it.
        const std::uint64_t low7 = x & ~kHigh;
        const std::uint64_t in_range = ((low7 + (0x80 - '\t') * kOnes) ^ (low7 + (0x7f - '\r') * kOnes)) & ~x & kHigh;
        return ~(in_range | bytes_equal(x, ' ')) & kHigh;
    }
    return ~(bytes_equal(x, ' ') | bytes_equal(x, '\t') | bytes_equal(x, '\n') | bytes_equal(x, '\r')) &
           kHigh;
}

// Texts of eight bytes or more look at their first and last eight bytes
// whole: which cells carry white space, and how much, varies from cell to
// cell, and a byte loop mispredicts its exit.
template <bool Unicode>
std::string_view strip_ascii(std::string_view src) {
    std::size_t begin = 0;
    std::size_t end = src.size();
    if (std::endian::native == std::endian::little && end >= 8) {
        const std::uint64_t head = non_space_bytes<Unicode>(load<std::uint64_t>(src.data()));
        const std::uint64_t tail = non_space_bytes<Unicode>(load<std::uint64_t>(src.data() + end - 8));
        if (head != 0 && tail != 0) {
            begin = static_cast<std::size_t>(std::countr_zero(head)) / 8;
            end -= static_cast<std::size_t>(std::countl_zero(tail)) / 8;
            return src.substr(begin, end - begin);
        }
    }
    while (begin < end && is_strip_space<Unicode>(src[begin])) ++begin;
    while (end > begin && is_strip_space<Unicode>(src[end - 1])) --end;
    return src.substr(begin, end - begin);
}

std::string_view strip(std::string_view src) { return strip_ascii<false>(src); }

// ASCII blanks first; only a text that then starts or ends outside ASCII
// looks at its characters.
std::string_view strip_unicode_blanks(std::string_view src) {
    const std::string_view s = strip_ascii<true>(src);
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80))
        return s;
    return detail::strip_unicode(s);
}

// ASCII letters only; every other byte stays. A word of bytes at a time:
// most cells are too short for the compiler's vector loop.
template <bool ToUpper, class Word>
Word ascii_case_word(Word x) {
    constexpr Word ones = static_cast<Word>(0x0101010101010101ULL);
    constexpr Word high = static_cast<Word>(0x8080808080808080ULL);
    constexpr Word first = ToUpper ? 'a' : 'A';
    constexpr Word last = ToUpper ? 'z' : 'Z';
    // Per byte, with its low seven bits: the high bit tells ">= first" and
    // "> last"; the sums stay below 0x100, so nothing carries into the next byte.
    const Word low7 = x & ~high;
    const Word from_first = low7 + (0x80 - first) * ones;
    const Word past_last = low7 + (0x7f - last) * ones;
    const Word letter = (from_first ^ past_last) & ~x & high;
    return ToUpper ? x & ~(letter >> 2) : x | (letter >> 2);  // 0x80 >> 2 is the case bit
}

// Copies n bytes with their ASCII letters mapped and tells whether they
// were all ASCII. The mapping is idempotent, so a last word may overlap the
// one before it.
template <bool ToUpper>
bool ascii_case_seen(const char* src, char* dst, std::size_t n) {
    std::uint64_t seen = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const auto word = load<std::uint64_t>(src + i);
            seen |= word;
            store(dst + i, ascii_case_word<ToUpper>(word));
        }
        const auto word = load<std::uint64_t>(src + n - 8);
        seen |= word;
        store(dst + n - 8, ascii_case_word<ToUpper>(word));
    } else if (n >= 4) {
        const auto head = load<std::uint32_t>(src);
        const auto tail = load<std::uint32_t>(src + n - 4);
        seen = head | tail;
        store(dst, ascii_case_word<ToUpper>(head));
        store(dst + n - 4, ascii_case_word<ToUpper>(tail));
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(src[i]));
            seen |= byte;
            dst[i] = static_cast<char>(ascii_case_word<ToUpper>(byte));
        }
    }
    return (seen & kHigh) == 0;
}

template <bool ToUpper>
void ascii_case(const char* src, char* dst, std::size_t n) {
    ascii_case_seen<ToUpper>(src, dst, n);
}

// Title case follows the process's character classification and case mapping,
// read once per call into tables; with Unicode rules the same tables hold the
// ASCII rules, whatever the locale (a locale may map an ASCII letter to a
// byte that is not UTF-8).
struct TitleCase {
    ByteMap upper{};
    ByteMap lower{};
    std::array<bool, 256> separator{};

    TitleCase() {
        for (int c = 0; c < 256; ++c) {
            upper[c] = static_cast<unsigned char>(std::toupper(c));
            lower[c] = static_cast<unsigned char>(std::tolower(c));
            separator[c] = std::isspace(c) != 0 || c == '-' || c == '.' || c == '/' || c == '_';
        }
    }

    static TitleCase ascii() {
        TitleCase t;
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            t.upper[c] = static_cast<unsigned char>(letter ? c & ~0x20 : c);
            t.lower[c] = static_cast<unsigned char>(letter ? c | 0x20 : c);
            t.separator[c] = detail::is_ascii_word_separator(static_cast<unsigned char>(c));
        }
        return t;
    }

    void operator()(const char* src, char* dst, std::size_t n) const { map_seen(src, dst, n); }

    // The same, telling whether the bytes were all ASCII.
    bool map_seen(const char* src, char* dst, std::size_t n) const {
        bool capitalise = true;
        unsigned seen = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(src[i]);
            seen |= c;
            if (separator[c]) {
                dst[i] = src[i];
                capitalise = true;
            } else {
                dst[i] = static_cast<char>(capitalise ? upper[c] : lower[c]);
                capitalise = false;
            }
        }
        return seen < 0x80;
    }
};

// Unicode case mapping: every text is first copied with its ASCII bytes
// mapped (`ascii`, which tells whether that was all of it); a text with
// other bytes is then mapped again by the per-character loop.
template <class Ascii>
struct UnicodeCase {
    Ascii ascii;
    detail::CaseMapping mapping;

    void operator()(std::string_view text, TextCellsBuilder& out, std::string& scratch) const {
        char* const dst = out.add_uninitialized(text.size());
        if (ascii(text.data(), dst, text.size())) return;
        const std::string_view mapped = detail::map_case_unicode(text, mapping, scratch);
        if (mapped.size() == text.size()) {
            std::memcpy(dst, mapped.data(), mapped.size());
        } else {
            out.set(out.cells().size() - 1, mapped);  // rare: the bytes reserved stay unused
        }
    }
};

template <class Ascii>
UnicodeCase<Ascii> unicode_case(Ascii ascii, detail::CaseMapping mapping) {
    return {std::move(ascii), mapping};
}

template <bool ToUpper>
struct AsciiCaseSeen {
    bool operator()(const char* src, char* dst, std::size_t n) const { return ascii_case_seen<ToUpper>(src, dst, n); }
};

struct TitleCaseSeen {
    TitleCase table = TitleCase::ascii();
    bool operator()(const char* src, char* dst, std::size_t n) const { return table.map_seen(src, dst, n); }
};

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset, bool unicode) {
    const auto selected = detail::selected_flags(frame, detail::resolve_subset(frame, subset));
    if (unicode) return rewrite_string_columns(frame, selected, strip_unicode_blanks);
    return rewrite_string_columns(frame, selected, strip);
}

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type, bool unicode) {
    using detail::CaseMapping;
    const auto selected = detail::selected_flags(frame, detail::resolve_subset(frame, subset));
    const auto rewrite = [&](const auto& transform) { return rewrite_string_columns(frame, selected, transform); };
    if (case_type == "lower") {
        if (unicode) return rewrite(unicode_case(AsciiCaseSeen<false>{}, CaseMapping::lower));
        return rewrite(ascii_case<false>);
    }
    if (case_type == "upper") {
        if (unicode) return rewrite(unicode_case(AsciiCaseSeen<true>{}, CaseMapping::upper));
        return rewrite(ascii_case<true>);
    }
    if (case_type == "title") {
        if (unicode) return rewrite(unicode_case(TitleCaseSeen{}, CaseMapping::title));
        return rewrite(TitleCase{});
    }
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace tolvi
