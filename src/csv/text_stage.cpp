#include "csv/text_stage.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/message_text.hpp"
#include "csv/name_trim.hpp"
#include "csv/utf8.hpp"
#include "tolvi/errors.hpp"

namespace tolvi::csv_detail {
namespace {

constexpr std::size_t kRawStep = std::size_t{256} << 10;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Where a byte of the text stands: its physical line (from 1; LF, CR LF and
// a lone CR end one), its record and field (from 0), by the reader's
// grammar, and the names of the first record's fields.
class TextPosition {
public:
    TextPosition(char delimiter, bool keep_names) : delimiter_(delimiter), keep_names_(keep_names) {}

    void feed(std::string_view bytes) {
        for (const char c : bytes) take(c);
    }

    std::uint64_t line() const { return line_; }
    std::uint64_t record() const { return record_; }
    std::size_t field() const { return field_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    void take(char c) {
        const bool crlf = after_cr_ && c == '\n';
        after_cr_ = c == '\r';
        if (c == '\r' || (c == '\n' && !crlf)) ++line_;
        if (quoted_) {
            if (quote_seen_) {
                quote_seen_ = false;
                if (c == '"') return keep(c);  // a doubled quote is one quote
                quoted_ = false;               // the quote before closed the section
            } else {
                if (c == '"') quote_seen_ = true;
                else keep(c);
                return;
            }
        }
        if (c == '\n' || c == '\r') {
            if (!crlf && !line_start_) ++record_;
            field_ = 0;
            field_start_ = line_start_ = true;
        } else if (c == delimiter_) {
            ++field_;
            field_start_ = true;
            line_start_ = false;
        } else {
            if (c == '"' && field_start_) quoted_ = true;
            else keep(c);
            field_start_ = line_start_ = false;
        }
    }

    void keep(char c) {
        if (!keep_names_ || record_ != 0) return;
        if (names_.size() <= field_) names_.resize(field_ + 1);
        names_[field_] += c;
    }

    char delimiter_;
    bool keep_names_;
    std::uint64_t line_ = 1;
    std::uint64_t record_ = 0;
    std::size_t field_ = 0;
    bool quoted_ = false;
    bool quote_seen_ = false;
    bool field_start_ = true;
    bool line_start_ = true;  // nothing on this line yet: a blank line is no record
    bool after_cr_ = false;
    std::vector<std::string> names_;
};

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = bytes.size() == 1 ? "byte " : "bytes ";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i != 0) out += ' ';
        out += "0x";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string trimmed(std::string name) {
    if (name.starts_with(kUtf8Mark)) name.erase(0, kUtf8Mark.size());
    trim_name(name);
    return name;
}

// What the sequence is, and what to do about it, by encoding.
std::string fault_text(Encoding encoding, std::string_view bytes) {
    switch (encoding) {
        case Encoding::CP1252: return hex_bytes(bytes) + ", which cp1252 leaves undefined,";
        case Encoding::UTF16:
        case Encoding::UTF16_LE:
        case Encoding::UTF16_BE: return "invalid UTF-16 (" + hex_bytes(bytes) + ")";
        default: return "invalid UTF-8 (" + hex_bytes(bytes) + ")";
    }
}

// The encoding family an invalid sequence is told in, for the advice the
// front ends give (what to read the file as instead differs by family).
std::string family_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::CP1252: return "cp1252";
        case Encoding::UTF16:
        case Encoding::UTF16_LE:
        case Encoding::UTF16_BE: return "utf-16";
        default: return "utf-8";
    }
}

}  // namespace

TextOptions text_options(const CsvConfig& config) {
    TextOptions o;
    if (config.encoding_errors == "replace") o.replace = true;
    else if (config.encoding_errors != "strict")
        throw std::invalid_argument("encoding_errors must be \"strict\" or \"replace\", not: " +
                                    detail::message_text(config.encoding_errors));
    if (!config.source_encoding.empty()) o.encoding = encoding_from_name(config.source_encoding);
    o.check = config.validate_utf8;
    // UTF-8 left unchecked needs nothing done; every other encoding is decoded.
    o.active = o.check || o.encoding != Encoding::UTF8;
    o.delimiter = config.delimiter;
    o.has_header = config.has_header;
    return o;
}

bool TextStage::start(bool seekable, std::uint64_t size) {
    const bool utf8 = options_.encoding == Encoding::UTF8 || options_.encoding == Encoding::UTF8_SIG;
    if (!options_.active) mode_ = Mode::PASS;
    else if (utf8 && !(options_.check && options_.replace) && (seekable || options_.encoding == Encoding::UTF8))
        mode_ = options_.check ? Mode::CHECK : Mode::PASS;  // a mark, if any, skipped by the caller
    else mode_ = Mode::DECODE;
    end_known_ = seekable;
    end_ = size;
    encoding_ = options_.encoding;
    return mode_ == Mode::DECODE;
}

std::size_t TextStage::mark_length(std::string_view first) const {
    return skips_mark() && first.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0;
}

std::ptrdiff_t TextStage::read(char* to, std::size_t n, std::uint64_t at, const Pull& pull, const Walk& walk) {
    switch (mode_) {
        case Mode::PASS: return pull(to, n);
        case Mode::CHECK: return check(to, n, at, pull, walk);
        case Mode::DECODE: break;
    }
    return decode(to, n, at, pull, walk);
}

// --- checking in place ------------------------------------------------------------

std::ptrdiff_t TextStage::check(char* to, std::size_t n, std::uint64_t at, const Pull& pull, const Walk& walk) {
    if (fault_ && at >= fault_->file_offset) fail(*fault_, fault_->file_offset, walk);
    const std::ptrdiff_t got = pull(to, n);
    if (got < 0) return got;
    // Bytes after a fault met before are not handed on (the text is read again after a rewind).
    if (fault_ && at + static_cast<std::uint64_t>(got) > fault_->file_offset)
        return static_cast<std::ptrdiff_t>(fault_->file_offset - at);
    auto fault = check_bytes(to, static_cast<std::size_t>(got), at);
    // The input ends inside a sequence.
    const std::uint64_t end = at + static_cast<std::uint64_t>(got);
    if (!fault && carry_size_ != 0 && (got == 0 || (end_known_ && end == end_)))
        fault = Fault{checked_ - carry_size_, std::string(reinterpret_cast<const char*>(carry_.data()), carry_size_)};
    if (!fault) return got;
    // The text before the fault goes on first: a fault earlier in the file,
    // which only a later stage finds, is then raised before this one.
    if (fault->file_offset <= at) fail(*fault, fault->file_offset, walk);
    fault_ = std::move(fault);
    return static_cast<std::ptrdiff_t>(fault_->file_offset - at);
}

bool TextStage::stalled() const {
    if (!fault_) return false;
    return mode_ == Mode::DECODE ? text_pos_ == text_size_ : true;
}

std::optional<TextStage::Fault> TextStage::check_bytes(const char* p, std::size_t n, std::uint64_t at) {
    const std::uint64_t end = at + n;
    if (end <= checked_) return std::nullopt;  // read again after a rewind
    std::size_t i = 0;
    if (at > checked_) carry_size_ = 0;  // not expected: reads go on from where the last stopped
    else i = static_cast<std::size_t>(checked_ - at);
    if (carry_size_ != 0) {
        // The sequence the last bytes ended inside.
        std::array<unsigned char, 4> seq = carry_;
        std::size_t k = carry_size_;
        Utf8Sequence s = utf8_sequence(seq.data(), k);
        while (s.kind == Utf8Sequence::Kind::SHORT && i < n) {
            seq[k++] = static_cast<unsigned char>(p[i++]);
            s = utf8_sequence(seq.data(), k);
        }
        const std::uint64_t start = checked_ - carry_size_;
        if (s.kind == Utf8Sequence::Kind::INVALID)
            return Fault{start, std::string(reinterpret_cast<const char*>(seq.data()), s.length)};
        if (s.kind == Utf8Sequence::Kind::SHORT) {
            carry_ = seq;
            carry_size_ = k;
            checked_ = end;
            return std::nullopt;
        }
        carry_size_ = 0;
    }
    const Utf8Check c = check_utf8(p + i, n - i);
    const std::size_t stop = i + c.valid;
    if (c.invalid) {
        const auto s = utf8_sequence(reinterpret_cast<const unsigned char*>(p + stop), n - stop);
        return Fault{at + stop, std::string(p + stop, s.length)};
    }
    carry_size_ = n - stop;
    std::memcpy(carry_.data(), p + stop, carry_size_);
    checked_ = end;
    return std::nullopt;
}

// --- decoding ---------------------------------------------------------------------

std::ptrdiff_t TextStage::decode(char* to, std::size_t n, std::uint64_t at, const Pull& pull, const Walk& walk) {
    while (text_pos_ == text_size_) {
        if (fault_) fail(*fault_, at, walk);
        if (raw_end_ && raw_size_ == 0) return 0;
        if (!raw_end_) {
            if (raw_.empty()) raw_.resize(kRawStep);
            const std::ptrdiff_t got = pull(raw_.data() + raw_size_, raw_.size() - raw_size_);
            if (got < 0) return got;
            if (got == 0) raw_end_ = true;
            raw_size_ += static_cast<std::size_t>(got);
        }
        decode_step();
    }
    const std::size_t k = std::min(n, text_size_ - text_pos_);
    std::memcpy(to, text_.data() + text_pos_, k);
    text_pos_ += k;
    return static_cast<std::ptrdiff_t>(k);
}

void TextStage::decode_step() {
    std::size_t skip = 0;
    if (!started_) {
        // The byte order mark: skipped under utf-8-sig; under utf-16 it says
        // the order, little-endian without one (as Python reads it here).
        const std::size_t need = encoding_ == Encoding::UTF8_SIG ? 3 : encoding_ == Encoding::UTF16 ? 2 : 0;
        if (raw_size_ < need && !raw_end_) return;
        const std::string_view first(raw_.data(), std::min(raw_size_, need));
        if (encoding_ == Encoding::UTF8_SIG && first == kUtf8Mark) skip = 3;
        if (encoding_ == Encoding::UTF16 && (first == "\xFF\xFE" || first == "\xFE\xFF")) skip = 2;
        if (encoding_ == Encoding::UTF16 && first == "\xFE\xFF") encoding_ = Encoding::UTF16_BE;
        started_ = true;
    }
    const std::size_t n = raw_size_ - skip;
    if (text_.size() < max_decoded(n)) text_.resize(max_decoded(n));
    const Decoded d =
        decode_text(encoding_, options_.check, options_.replace, raw_.data() + skip, n, raw_end_, text_.data());
    text_pos_ = 0;
    text_size_ = d.produced;
    if (d.invalid) {
        fault_ = Fault{raw_offset_ + skip + d.used, std::string(raw_.data() + skip + d.used, d.bad)};
        raw_end_ = true;  // nothing after it is read
        raw_size_ = 0;
        return;
    }
    const std::size_t used = skip + d.used;
    std::memmove(raw_.data(), raw_.data() + used, raw_size_ - used);
    raw_size_ -= used;
    raw_offset_ += used;
}

// --- the message --------------------------------------------------------------------

void TextStage::fail(const Fault& fault, std::uint64_t text_offset, const Walk& walk) const {
    TextPosition where(options_.delimiter, options_.has_header);
    walk(text_offset, [&](std::string_view bytes) { where.feed(bytes); });
    std::string column = "column " + std::to_string(where.field() + 1);
    ErrorPlace place = ErrorPlace().at_line(where.line());
    place.offset = fault.file_offset;
    place.encoding = family_name(encoding_);
    if (options_.has_header && where.record() != 0 && where.field() < where.names().size()) {
        place.column = std::string(trimmed(where.names()[where.field()]));
        column += " (\"" + detail::message_text(*place.column) + "\")";
    }
    // The standard library's own error for text that cannot be converted
    // (std::wstring_convert); Python sees a ValueError. What to do about it
    // is said by the front ends, each in its own terms.
    throw Error<std::range_error>(ErrorKind::INVALID_ENCODING,
                                  fault_text(encoding_, fault.bytes) + " at line " + std::to_string(where.line()) +
                                      ", " + column + ", byte offset " + std::to_string(fault.file_offset),
                                  std::move(place));
}

}  // namespace tolvi::csv_detail
