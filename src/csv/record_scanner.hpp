#pragma once
// The exact record scanner: finds the records of the loaded bytes and their
// fields one at a time, by the reader's grammar. It is the reference that the
// block scanner (block_scanner.hpp) must agree with, and it reads whatever
// the block scanner leaves to it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "csv/block_scanner.hpp"
#include "csv/input.hpp"
#include "csv/simd_internal.hpp"
#include "tolvi/errors.hpp"

namespace tolvi::csv_detail {

inline constexpr char kQuote = '"';

// Names the line of the quote that opened the field (an input offset). Out
// of line: it is never on the way of a record that ends.
[[noreturn, gnu::noinline, gnu::cold]] inline void throw_unterminated(const Input& in, std::uint64_t quote_at) {
    const std::uint64_t line = in.line_at(quote_at);
    throw Error<std::runtime_error>(
        ErrorKind::UNTERMINATED_QUOTE,
        "Unterminated quoted CSV record: the quote opened on line " + std::to_string(line) + " is never closed",
        ErrorPlace().at_path(in.path_or_none()).at_line(line));
}

enum class Scan {
    END,     // no record left
    BLANK,   // an empty line, skipped by every caller
    RECORD,  // a record; its fields were handed over
    MORE,    // the record runs past the bytes loaded so far; load more and scan again
};

// Finds logical records and their fields in the loaded bytes. Outside a
// quoted section LF, CR LF and a lone CR end a line; a double quote opens a
// quoted section only as the first byte of a field; inside one, a doubled
// quote is one quote and a lone quote closes it, and line-end bytes are kept.
// After the closing quote the bytes up to the next delimiter or line end
// belong to the field as they are.
class RecordScanner {
public:
    explicit RecordScanner(char delimiter)
        // A double quote never acts as the delimiter; LF stands in (it stops a field anyway).
        : delimiter_(delimiter == kQuote ? '\n' : delimiter) {}

    // Scans the record at `pos`. For each field in order it calls
    // on_field(index, text); the text is valid until the next call. `pos`
    // moves past the record and its line end on BLANK and RECORD only; on
    // MORE the fields before the cut have been handed over already.
    template <class OnField>
    Scan next(const Input& in, std::size_t& pos, OnField&& on_field) {
        const char* const base = in.data();
        const char* const end = base + in.size();
        const bool eof = in.complete();
        const char* p = base + pos;
        if (p == end) return eof ? Scan::END : Scan::MORE;
        if (*p == '\n' || *p == '\r') {
            const char* after = line_end(p, end, eof);
            if (after == nullptr) return Scan::MORE;
            pos = static_cast<std::size_t>(after - base);
            return Scan::BLANK;
        }
        for (std::size_t index = 0;; ++index) {
            std::string_view text;
            const char* stop = nullptr;
            if (p != end && *p == kQuote) {
                if (!quoted_field(p + 1, end, eof, text, stop)) {
                    if (eof) throw_unterminated(in, in.offset() + static_cast<std::size_t>(p - base));
                    return Scan::MORE;
                }
            } else {
                stop = find_stop(p, end);
                text = std::string_view(p, static_cast<std::size_t>(stop - p));
            }
            if (stop == end) {
                if (!eof) return Scan::MORE;
                on_field(index, text);
                pos = in.size();
                return Scan::RECORD;
            }
            if (*stop == '\n' || *stop == '\r') {
                const char* after = line_end(stop, end, eof);
                if (after == nullptr) return Scan::MORE;
                on_field(index, text);
                pos = static_cast<std::size_t>(after - base);
                return Scan::RECORD;
            }
            on_field(index, text);
            p = stop + 1;
        }
    }

    // Whether a field text lives in the scanner's own buffer (and so only
    // until the next field).
    bool rebuilt(std::string_view text) const { return !text.empty() && text.data() == scratch_.data(); }

private:
    // Past the line end at p (LF, CR LF or CR); null when a CR ends the loaded
    // bytes and the next byte could still be its LF.
    static const char* line_end(const char* p, const char* end, bool eof) {
        if (*p == '\n') return p + 1;
        if (p + 1 == end) return eof ? end : nullptr;
        return p[1] == '\n' ? p + 2 : p + 1;
    }

    // First delimiter, CR or LF at or after p, or end; sixteen bytes at a time.
    const char* find_stop(const char* p, const char* end) const {
        if (const char* hit = find_any_of3_blocks(p, end, '\n', '\r', delimiter_)) return hit;
        return find_stop_near_end(p, end);
    }

    // find_stop for the last bytes (or without SSE2), kept apart so that the
    // common case above stays small enough to inline.
    const char* find_stop_near_end(const char* p, const char* end) const {
        return find_any_of3_words(p, end, '\n', '\r', delimiter_);
    }

    // The quoted field whose content starts at p. The text is a view into the
    // input unless quotes were doubled or bytes follow the closing quote; then
    // it is rebuilt in the scratch buffer. False when more bytes are needed,
    // or at the end of the input when the field never closes.
    bool quoted_field(const char* p, const char* end, bool eof, std::string_view& text, const char*& stop) {
        const char* const content = p;
        bool rebuilt = false;
        for (;;) {
            const char* hit = csv_detail::find_quote(p, end, end);
            if (hit == nullptr || (hit + 1 == end && !eof)) return false;
            if (hit + 1 != end && hit[1] == kQuote) {
                if (!rebuilt) scratch_.assign(content, hit + 1);
                else scratch_.append(p, hit + 1);
                rebuilt = true;
                p = hit + 2;
                continue;
            }
            if (rebuilt) scratch_.append(p, hit);
            const char* after = hit + 1;
            stop = find_stop(after, end);
            if (stop != after) {
                if (!rebuilt) scratch_.assign(content, hit);
                scratch_.append(after, stop);
                rebuilt = true;
            }
            text = rebuilt ? std::string_view(scratch_)
                           : std::string_view(content, static_cast<std::size_t>(hit - content));
            return true;
        }
    }

    char delimiter_;
    std::string scratch_;
};

// Scans one record, loading more of the input until it is whole. A record
// cut by the end of the loaded bytes is scanned again from its first field
// once more are loaded, so on_field must allow a record's fields to come
// again from index 0 (each time a load moves the bytes, which is rare);
// `before_load` runs before the loaded bytes move.
template <class OnField, class BeforeLoad>
Scan next_record(Input& in, RecordScanner& scanner, std::size_t& pos, OnField&& on_field, BeforeLoad&& before_load) {
    for (;;) {
        const Scan s = scanner.next(in, pos, on_field);
        if (s != Scan::MORE) return s;
        before_load();
        in.load_more(pos);
    }
}

template <class OnField>
Scan next_record(Input& in, RecordScanner& scanner, std::size_t& pos, OnField&& on_field) {
    return next_record(in, scanner, pos, on_field, [] {});
}

}  // namespace tolvi::csv_detail
