#pragma once
// Finds the fields and records of CSV data held whole in memory, 64 bytes at
// a time: each block becomes bit masks of its quotes, delimiters and line
// ends, the quote mask becomes a mask of the bytes inside quoted sections by
// a prefix XOR, and the masks of the field ends outside quoted sections are
// kept for a window of the data. When every record of the window has the
// same number of fields, its field ends are laid out as a table of offsets
// that the caller reads column by column; otherwise its fields are walked
// bit by bit and handed over one at a time.
//
// That parity rule counts every quote, while the reader's rule lets a quote
// open a quoted section only as the first byte of a field, and keeps bytes
// after a closing quote in the field as they are. The two agree whenever each
// opening quote follows a delimiter, a line end, a quote or the start of the
// data, and each closing quote is followed by a delimiter, a line end, a quote
// or the end of the data (a quote next to a quote is a doubled quote). Every
// block is checked for that; at the first block that fails, the scan hands
// the record it is in back to its caller, who reads on with the exact scanner.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "csv/simd_internal.hpp"

namespace tolvi::csv_detail {

// First double quote from p up to `close`, or null; bytes up to `limit`
// (at least `close`) may be read, so short texts need no call.
inline const char* find_quote(const char* p, const char* close, const char* limit) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    for (; p < close && limit - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
        if (mask != 0) {
            const char* hit = p + std::countr_zero(mask);
            return hit < close ? hit : nullptr;
        }
    }
    if (p >= close) return nullptr;
#endif
    return static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(close - p)));
}

// A quoted field from `start` to `end`: its opening quote is base[start] and
// its closing quote base[end - 1]; any quote between is doubled. The text
// is a view into base, or rebuilt in `scratch` when quotes were doubled.
[[gnu::noinline]] inline std::string_view unquoted(const char* base, std::size_t start, std::size_t end,
                                                   const char* limit, std::string& scratch) {
    const char* p = base + start + 1;
    const char* const close = base + end - 1;
    const char* quote = find_quote(p, close, limit);
    if (quote == nullptr) return {p, static_cast<std::size_t>(close - p)};
    scratch.clear();
    do {
        scratch.append(p, quote + 1);
        p = quote + 2;
        quote = find_quote(p, close, limit);
    } while (quote != nullptr);
    scratch.append(p, close);
    return scratch;
}

class BlockScanner {
public:
    enum class Stop {
        END,          // every record was handed over
        IRREGULAR,    // a quote the parity rule cannot place; `pos` is the start of its record
        LONG_RECORD,  // the record at `pos` is too long to index whole
        MORE,         // the loaded bytes end inside the record at `pos`
        ROWS,         // `max_rows` records were handed over; `pos` is past the line end of the last
    };
    struct Result {
        Stop reason;
        std::size_t pos;
    };

    // The records of a window that all have the same number of fields, with
    // no blank line among them. Field k (row k / width, column k % width)
    // runs from ends[k - 1] + 1 to ends[k], offsets from `base`; ends[-1] + 1
    // is 0. A row's first field starts past the LF of a CR LF before it.
    struct Table {
        const char* base;
        const std::uint32_t* ends;
        std::size_t width;
        std::size_t rows;
        const char* limit;              // bytes up to here may be read
        const std::uint32_t* doubled;   // offsets of the first quote of each doubled quote, ascending
        std::size_t doubled_count;

        // The text of a field, its quotes removed; doubled quotes are rebuilt
        // in `scratch`. Called for the rows of a column in order, with
        // `cursor` starting at 0: it walks the doubled quotes along.
        [[gnu::always_inline]] std::string_view text(std::size_t row, std::size_t column, std::string& scratch,
                                                     std::size_t& cursor) const {
            const std::size_t k = row * width + column;
            // A signed index: ends[-1] is the slot before the table, and k - 1
            // as an unsigned offset would wrap the pointer.
            std::size_t start = static_cast<std::uint32_t>(ends[static_cast<std::ptrdiff_t>(k) - 1] + 1);
            const std::size_t end = ends[k];
            if (column == 0) start += base[start] == '\n';
            if (start != end && base[start] == '"') [[unlikely]] {
                while (cursor < doubled_count && doubled[cursor] < start) ++cursor;
                // Its closing quote is the last byte; a doubled quote between needs rebuilding.
                if (cursor == doubled_count || doubled[cursor] >= end) return {base + start + 1, end - start - 2};
                return unquoted(base, start, end, limit, scratch);
            }
            return {base + start, end - start};
        }
    };

    // A double quote as the delimiter is left to the exact scanner.
    explicit BlockScanner(char delimiter) : delimiter_(delimiter) {}

    // Scans `data` from `pos`, which must be the start of a record. For each
    // record that is not blank it calls on_field(index, text, rebuilt) for
    // the fields below `width` whose index `wants` accepts, then
    // on_row(count), where count is the record's number of fields, counted
    // no further than `width` + 1. A field text is valid as long as `data`,
    // unless `rebuilt` says it lives in the scanner's buffer (and so only
    // until the next field). Records are handed over only whole, and at most
    // `max_rows` of them. A record that the input ends inside a quoted section
    // of is left to the exact scanner (Stop::IRREGULAR), which reports it.
    //
    // `data` is as much of the input as is loaded; `end_of_input` says
    // whether the input ends with it. If not, a record that reaches the end
    // of `data` is left for the next call (Stop::MORE), made with more bytes
    // loaded.
    //
    // Where all records of a window have `fields` fields and none is blank,
    // the window is handed over whole to on_table(table) instead, with no
    // call per field or row.
    template <class Wants, class OnField, class OnRow, class OnTable>
    Result scan(std::string_view data, bool end_of_input, std::size_t pos, std::size_t max_rows, std::size_t width,
                std::size_t fields, Wants&& wants, OnField&& on_field, OnRow&& on_row, OnTable&& on_table) {
        width_ = width;
        const char* const base = data.data();
        std::size_t size = data.size();
        // A CR that ends the loaded bytes may be the first half of a CR LF.
        if (!end_of_input && size > pos && base[size - 1] == '\r') --size;
        limit_ = base + size;
        std::size_t left = max_rows;
        if (left == 0) return {Stop::ROWS, pos};
        std::size_t window = kWindow;
        while (pos < size) {
            // Each window starts at a record start, so no state crosses from one to the next.
            const std::size_t window_end = size - pos > window ? pos + window : size;
            const Indexed ix = index_window(base, size, pos, window_end);
            const bool to_end = window_end == size;
            if (ix.regular && to_end && end_of_input && !ix.inside) {
                std::size_t cut = 0;
                if (tabulate(base, size, pos, ix.blocks, ~std::uint64_t{0}, true, fields, left, cut, on_table))
                    return cut == 0 ? Result{Stop::END, size} : Result{Stop::ROWS, pos + cut};
                // Every end is handed over; the last record may lack a line end.
                const Walk w = walk(base, pos, ix.blocks, ~std::uint64_t{0}, left, wants, on_field, on_row);
                if (left == 0) return {Stop::ROWS, w.start};
                if (w.field != 0 || w.start < size) {
                    if (w.field < width && wants(w.field)) hand(w.field, base, w.start, size, on_field);
                    on_row(w.field + 1);
                }
                return {Stop::END, size};
            }
            if (ix.last_line == 0) {
                // The records before one whose quoted section the input ends in
                // are handed over first; the exact scanner reports that one.
                if (ix.regular && to_end && end_of_input) return {Stop::IRREGULAR, pos};
                // No line end: the record is longer than the window.
                if (!ix.regular) return {Stop::IRREGULAR, pos};
                if (to_end) return {Stop::MORE, pos};
                if (window >= kMaxWindow) return {Stop::LONG_RECORD, pos};
                window *= 2;
                continue;
            }
            // The bytes after the last line end are indexed again with the next window.
            const std::uint64_t* last = masks_.data() + 2 * (ix.last_line - 1);
            const std::uint64_t keep = ~std::uint64_t{0} >> std::countl_zero(last[1]);
            std::size_t cut = 0;
            if (tabulate(base, size, pos, ix.last_line, keep, false, fields, left, cut, on_table)) {
                if (cut != 0) return {Stop::ROWS, pos + cut};
                pos += 64 * (ix.last_line - 1) + static_cast<std::size_t>(64 - std::countl_zero(last[1]));
            } else {
                pos = walk(base, pos, ix.last_line, keep, left, wants, on_field, on_row).start;
                if (left == 0) return {Stop::ROWS, pos};
            }
            if (!ix.regular) return {Stop::IRREGULAR, pos};
        }
        return {end_of_input ? Stop::END : Stop::MORE, pos};
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;         // bytes indexed before their fields are walked
    static constexpr std::size_t kMaxWindow = 8 * 1024 * 1024;  // a longer record goes to the exact scanner

    struct Indexed {
        std::size_t blocks;     // blocks indexed
        std::size_t last_line;  // 1 + the last of them holding a line end, 0 for none
        bool regular;           // false when indexing stopped at a quote the parity rule cannot place
        bool inside;            // whether the last byte indexed is inside a quoted section
    };

    // Where walking the ends stopped: the start of the next field and its index.
    struct Walk {
        std::size_t start;
        std::size_t field;
    };

    // Whether c may stand next to a quote that opens or closes a quoted section.
    bool quote_neighbour(char c) const { return c == delimiter_ || c == '\n' || c == '\r' || c == '"'; }

    // Stores for each block from `pos` to `window_end` its field ends (the
    // edges outside quoted sections) and which of them are line ends. Stops
    // before a block one of whose quotes breaks the parity rule.
    Indexed index_window(const char* base, std::size_t size, std::size_t pos, std::size_t window_end) {
        const std::size_t blocks = (window_end - pos + 63) / 64;
        if (masks_.size() < 2 * blocks) masks_.resize(2 * blocks);
        std::uint64_t* const out = masks_.data();
        const char delimiter = delimiter_;
        std::uint64_t inside = 0;
        std::uint64_t after_edge = 1;  // a record start counts as following a line end
        std::size_t last_line = 0;
        doubled_.clear();
        std::uint64_t closing_before = 0;  // whether the last byte of the block before is a closing quote
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = pos + 64 * b;
            const std::size_t len = std::min<std::size_t>(64, size - at);
            BlockMasks m;
            std::uint64_t valid = ~std::uint64_t{0};
            if (len == 64) {
                m = block_masks(base + at, delimiter);
            } else {
                // The last bytes are copied so that nothing past the data is read.
                char tail[64] = {};
                std::memcpy(tail, base + at, len);
                m = block_masks(tail, delimiter);
                valid = (std::uint64_t{1} << len) - 1;
                m.quote &= valid;
                m.edge &= valid;
                m.line_end &= valid;
            }
            std::uint64_t ends = m.edge & ~inside;
            if (m.quote != 0) {
                const std::uint64_t in = prefix_xor(m.quote) ^ inside;
                const std::uint64_t neighbours = m.edge | m.quote;
                const std::uint64_t bad_open = m.quote & in & ~((neighbours << 1) | after_edge);
                // The end of the data stands after the last byte like a line end.
                std::uint64_t bad_close = m.quote & ~in & ~((neighbours >> 1) | (~valid >> 1));
                if ((bad_close >> 63) != 0 && (at + 64 == size || quote_neighbour(base[at + 64])))
                    bad_close &= ~(std::uint64_t{1} << 63);
                if ((bad_open | bad_close) != 0) return {b, last_line, false, inside != 0};
                ends = m.edge & ~in;
                inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(in) >> 63);
                // A closing quote right before an opening one is a doubled quote.
                const std::uint64_t closing = m.quote & ~in;
                for (std::uint64_t second = (closing << 1 | closing_before) & m.quote & in; second != 0; second &= second - 1)
                    doubled_.push_back(static_cast<std::uint32_t>(64 * b + static_cast<std::size_t>(std::countr_zero(second)) - 1));
                closing_before = closing >> 63;
            } else {
                closing_before = 0;
            }
            after_edge = (m.edge | m.quote) >> 63;
            out[2 * b] = ends;
            out[2 * b + 1] = ends & m.line_end;
            if ((ends & m.line_end) != 0) last_line = b + 1;
        }
        return {blocks, last_line, true, inside != 0};
    }

    // Lays out the ends of the records in the first `blocks` blocks from
    // `pos` (the last block cut to `keep`; with `final`, the data ends there
    // and its last record may lack a line end) as a table, and hands it over
    // when every record has `fields` fields and no line is blank. False
    // when they do not; after such a window a few are left to the walk
    // before the next try, so that ragged data pays little for the tries.
    // Of more rows than `left`, the first `left` are handed over and `cut`
    // is set to the offset from `pos` past the last one's line end.
    template <class OnTable>
    bool tabulate(const char* base, std::size_t size, std::size_t pos, std::size_t blocks, std::uint64_t keep,
                  bool final, std::size_t fields, std::size_t& left, std::size_t& cut, OnTable& on_table) {
        if (skip_ != 0) {
            --skip_;
            return false;
        }
        if (!table_of(base, size, pos, blocks, keep, final, fields)) {
            misses_ = std::min<std::size_t>(misses_ * 2 + 1, 63);
            skip_ = misses_;
            return false;
        }
        misses_ = 0;
        if (table_.rows > left) {
            table_.rows = left;
            cut = past_line_end(table_.base, size - pos, table_.ends[left * fields - 1]);
        }
        left -= table_.rows;
        on_table(table_);
        return true;
    }

    // The offset past the line end at `end` (of data of `size` bytes): a CR
    // LF is one line end.
    static std::size_t past_line_end(const char* base, std::size_t size, std::size_t end) {
        const std::size_t next = end + 1;
        return base[end] == '\r' && next < size && base[next] == '\n' ? next + 1 : next;
    }

    // Bit counts and lowest-bit steps are single instructions from x86-64-v3 on.
    // (Not under ThreadSanitizer, which would instrument the resolver that
    // picks the version before its own runtime has started.)
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
    [[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
    bool table_of(const char* base, std::size_t size, std::size_t pos, std::size_t blocks, std::uint64_t keep,
                  bool final, std::size_t fields) {
        if (fields == 0) return false;
        // Eight ends are written at a time, some past the last; one more may follow the data.
        if (ends_.size() < 64 * blocks + 24) ends_.resize(64 * blocks + 24);
        ends_[0] = ~std::uint32_t{0};
        std::uint32_t* const ends = ends_.data() + 1;
        const std::uint64_t* const masks = masks_.data();
        std::size_t n = 0;
        std::size_t lines = 0;
        std::uint64_t line_before = 1;  // a record start follows a line end
        bool last_is_line = false;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint64_t bits = masks[2 * b];
            std::uint64_t line = masks[2 * b + 1];
            if (b + 1 == blocks) {
                bits &= keep;
                line &= keep;
            }
            // A line end right after one is a blank line, unless it is the LF of a CR LF.
            std::uint64_t adjacent = line & ((line << 1) | line_before);
            line_before = line >> 63;
            while (adjacent != 0) {
                const std::uint64_t lowest = adjacent & (0 - adjacent);
                adjacent ^= lowest;
                const std::size_t at = pos + 64 * b + static_cast<std::size_t>(std::countr_zero(lowest));
                if (base[at] != '\n' || at == 0 || base[at - 1] != '\r') return false;
                bits &= ~lowest;
                line &= ~lowest;
            }
            if (bits == 0) continue;
            last_is_line = (line & (std::uint64_t{1} << (63 - std::countl_zero(bits)))) != 0;
            lines += bit_count(line);
            const std::size_t count = bit_count(bits);
            const auto offset = static_cast<std::uint32_t>(64 * b);
            std::uint32_t* out = ends + n;
            // Without a branch per end: eight at a time, the ones past the count
            // unused. Bit 63 keeps the count of a spent mask from being the
            // special case of zero, which would cost a branch per end.
            std::size_t written = 0;
            do {
                for (int j = 0; j < 8; ++j) {
                    out[j] = offset + static_cast<std::uint32_t>(std::countr_zero(bits | (std::uint64_t{1} << 63)));
                    bits &= bits - 1;
                }
                out += 8;
                written += 8;
            } while (written < count);
            n += count;
        }
        if (final) {
            // The last record, if bytes or fields follow the last line end.
            std::size_t rest = n == 0 ? 0 : std::size_t{ends[n - 1]} + 1;
            if (n != 0 && last_is_line && pos + rest < size && base[pos + rest] == '\n' && base[pos + rest - 1] == '\r')
                ++rest;
            if ((n != 0 && !last_is_line) || pos + rest < size) {
                ends[n++] = static_cast<std::uint32_t>(size - pos);
                ++lines;
            }
        }
        if (n == 0 || n % fields != 0 || lines != n / fields) return false;
        // As many line ends as rows: each must end its row.
        const std::size_t rows = n / fields;
        const std::size_t checked = final ? rows - 1 : rows;  // the data's end needs no byte
        bool ok = true;
        for (std::size_t r = 0; r < checked; ++r) {
            const char c = base[pos + ends[r * fields + fields - 1]];
            ok &= c == '\n' || c == '\r';
        }
        if (final && rows != 0 && ends[n - 1] != size - pos) {
            const char c = base[pos + ends[n - 1]];
            ok &= c == '\n' || c == '\r';
        }
        if (!ok) return false;
        table_ = Table{base + pos, ends, fields, rows, base + size, doubled_.data(), doubled_.size()};
        return true;
    }

    // Hands over the records whose ends are in the first `blocks` blocks from
    // `pos`, the last block cut to the bits `keep`, and at most `left` of
    // them; `left` counts down. A CR LF is seen as a CR ending the record and
    // a blank line, except after the last record `left` allows.
    template <class Wants, class OnField, class OnRow>
    Walk walk(const char* base, std::size_t pos, std::size_t blocks, std::uint64_t keep, std::size_t& left,
              Wants& wants, OnField& on_field, OnRow& on_row) {
        const std::uint64_t* const masks = masks_.data();
        const std::size_t width = width_;
        std::size_t start = pos;
        std::size_t field = 0;
        // Once no later field of the record is wanted, its delimiters are dropped in one go.
        const auto skip_to_line_end = [](std::uint64_t& ends, std::uint64_t line_ends) {
            const std::uint64_t rest = ends & line_ends;
            ends = rest == 0 ? 0 : ends & ~((rest & (0 - rest)) - 1);
        };
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint64_t ends = masks[2 * b];
            const std::uint64_t line_ends = masks[2 * b + 1];
            if (b + 1 == blocks) ends &= keep;
            if (field >= width) skip_to_line_end(ends, line_ends);
            const std::size_t at = pos + 64 * b;
            while (ends != 0) {
                const std::size_t end = at + static_cast<std::size_t>(std::countr_zero(ends));
                const std::uint64_t lowest = ends & (0 - ends);
                ends ^= lowest;
                if ((line_ends & lowest) == 0) {
                    if (wants(field)) hand(field, base, start, end, on_field);
                    if (++field >= width) skip_to_line_end(ends, line_ends);
                } else {
                    if (field != 0 || start != end) {  // else a blank line
                        if (field < width && wants(field)) hand(field, base, start, end, on_field);
                        on_row(field + 1);
                        if (--left == 0) return {past_line_end(base, static_cast<std::size_t>(limit_ - base), end), 0};
                    }
                    field = 0;
                    if (width == 0) skip_to_line_end(ends, line_ends);
                }
                start = end + 1;
            }
        }
        return {start, field};
    }

    // Hands over the field from `start` to `end`. A quoted field's closing
    // quote stands right before `end`; doubled quotes inside are rebuilt as one.
    template <class OnField>
    void hand(std::size_t field, const char* base, std::size_t start, std::size_t end, OnField& on_field) {
        if (start == end || base[start] != '"') return on_field(field, std::string_view(base + start, end - start), false);
        const std::string_view text = unquoted(base, start, end, limit_, scratch_);
        on_field(field, text, text.data() == scratch_.data());
    }

    char delimiter_;
    std::size_t width_ = 0;             // fields from this index on are never wanted
    const char* limit_ = nullptr;       // the end of the data being scanned
    std::vector<std::uint64_t> masks_;  // per block of a window: its field ends, then those that are line ends
    std::vector<std::uint32_t> ends_;   // a window's field ends as a table, after one slot standing before them
    std::vector<std::uint32_t> doubled_;  // a window's doubled quotes, by the offset of their first quote
    Table table_{};
    std::size_t misses_ = 0;  // windows in a row that were no table
    std::size_t skip_ = 0;    // windows left to the walk before the next try
    std::string scratch_;
};

}  // namespace tolvi::csv_detail
