#include "csv/write_fields.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <variant>

#include "csv/simd_internal.hpp"
#include "tolvi/value_to_text.hpp"

namespace tolvi::csv_detail {
namespace {

// The longest field of a number or a bool: its text and two quotes.
constexpr std::size_t kNumberField = kShortestDoubleChars + 2;
// "false" and "true", each padded to a word.
constexpr char kBoolTexts[2][8] = {{'f', 'a', 'l', 's', 'e', 0, 0, 0}, {'t', 'r', 'u', 'e', 0, 0, 0, 0}};
// Room asked of the buffer at a time while a block is formatted.
constexpr std::size_t kChunkRoom = std::size_t{64} << 10;

// Whether the text holds the delimiter, a double quote, CR or LF.
inline bool holds_special(std::string_view text, char delimiter) {
    return contains_any_of4(text.data(), text.size(), delimiter, '"', '\r', '\n');
}

// Copies n bytes, most often a short text, as two overlapping fixed-size
// moves where they fit: no call per field.
inline void copy_text(char* to, const char* from, std::size_t n) {
    if (n > 16 && n <= 32) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8 && n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

inline char* text_field(std::string_view text, const FieldQuoting& quoting, char* out) {
    if (!holds_special(text, quoting.delimiter())) {
        copy_text(out, text.data(), text.size());
        return out + text.size();
    }
    *out++ = '"';
    for (std::size_t from = 0;;) {
        const std::size_t quote = text.find('"', from);
        const std::size_t end = quote == std::string_view::npos ? text.size() : quote + 1;
        copy_text(out, text.data() + from, end - from);
        out += end - from;
        if (quote == std::string_view::npos) break;
        *out++ = '"';  // the quote doubled
        from = end;
    }
    *out++ = '"';
    return out;
}

}  // namespace

void ByteBuffer::append(std::string_view text) {
    char* at = room(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    commit(at + text.size());
}

void ByteBuffer::grow(std::size_t n) {
    const std::size_t wanted = std::max({size_ + n, capacity_ * 2, std::size_t{4096}});
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = wanted;
}

FieldQuoting::FieldQuoting(char delimiter)
    : delimiter_(delimiter),
      // Number and bool texts are made of digits, letters, '+', '-' and '.'.
      numbers_need_check_((delimiter >= '0' && delimiter <= '9') || (delimiter >= 'a' && delimiter <= 'z') ||
                          (delimiter >= 'A' && delimiter <= 'Z') || delimiter == '+' || delimiter == '-' ||
                          delimiter == '.') {}

bool FieldQuoting::needs_quotes(std::string_view text) const { return holds_special(text, delimiter_); }

char* write_text_field(std::string_view text, const FieldQuoting& quoting, char* out) {
    return text_field(text, quoting, out);
}

FrameFields::FrameFields(const Frame& frame, char delimiter)
    : kept_(frame.columns().begin(), frame.columns().end()), quoting_(delimiter), rows_(frame.num_rows()) {
    columns_.reserve(kept_.size());
    for (const Column& column : kept_) {
        Source s;
        s.type = column.dtype();
        s.null_words = column.null_bits().words().data();
        s.compact = column.compact();
        s.column = &column;
        switch (s.type) {
            case DType::INT64:
                s.ints = s.compact ? std::get<std::vector<std::int64_t>>(column.stored_values()).data()
                                   : static_cast<const std::int64_t*>(column.values_address());
                break;
            case DType::FLOAT64:
                s.doubles = s.compact ? std::get<std::vector<double>>(column.stored_values()).data()
                                      : static_cast<const double*>(column.values_address());
                break;
            case DType::BOOL:
                s.bools = &std::get<std::vector<bool>>(column.stored_values());
                break;
            case DType::STRING:
                s.texts = column.stored_texts();
                s.views = s.texts->cells().data();
                break;
            default:
                s.type = DType::NULL_TYPE;  // no values: every cell is the empty field
                break;
        }
        // A compact column's rank index is made here, once, not by the first
        // threads that look a row up.
        if (s.compact && rows_ != 0) column.value_index(0);
        columns_.push_back(std::move(s));
    }
}

std::size_t FrameFields::row_bytes_estimate() const {
    std::size_t bytes = 1;  // the line end
    for (const Source& s : columns_) {
        bytes += 1;  // the delimiter
        switch (s.type) {
            case DType::INT64: bytes += 8; break;
            case DType::FLOAT64: bytes += 12; break;
            case DType::BOOL: bytes += 5; break;
            case DType::STRING: {
                const std::size_t sample = std::min<std::size_t>(s.texts->size(), 1024);
                std::size_t total = 0;
                for (std::size_t i = 0; i < sample; ++i) total += (*s.texts)[i].size();
                bytes += sample == 0 ? 0 : total / sample + 1;
                break;
            }
            default: break;
        }
    }
    return bytes;
}

void FrameFields::write_rows(std::size_t first, std::size_t last, ByteBuffer& out) const {
    if (first >= last) return;
    const std::size_t ncols = columns_.size();
    // A lone empty field would make a blank line, which the reader skips.
    const bool lone = ncols == 1;
    const bool check_numbers = quoting_.numbers_need_check();
    const char delimiter = quoting_.delimiter();
    // Where each column's next value is in its stored values.
    std::vector<std::size_t> next(ncols);
    for (std::size_t c = 0; c < ncols; ++c) next[c] = columns_[c].compact ? columns_[c].column->value_index(first) : first;

    // The write position and the end of the room are kept in locals: the
    // buffer's own fields could be aliased by every byte written.
    char* p = out.room(kChunkRoom);
    char* end = p + kChunkRoom;
    const auto ensure = [&](std::size_t n) {
        if (static_cast<std::size_t>(end - p) >= n) return;
        out.commit(p);
        const std::size_t want = std::max(n, kChunkRoom);
        p = out.room(want);
        end = p + want;
    };
    for (std::size_t r = first; r < last; ++r) {
        for (std::size_t c = 0; c < ncols; ++c) {
            const Source& s = columns_[c];
            const bool null = (s.null_words[r / Bitmap::kWordBits] >> (r % Bitmap::kWordBits)) & 1;
            const std::size_t k = s.compact ? (null ? next[c] : next[c]++) : r;
            if (s.type == DType::STRING) {
                const std::string_view text = null ? std::string_view() : s.views[k];
                ensure(2 * text.size() + 4);
                if (c != 0) *p++ = delimiter;
                if (lone && text.empty()) {
                    *p++ = '"';
                    *p++ = '"';
                } else {
                    p = text_field(text, quoting_, p);
                }
                continue;
            }
            ensure(kNumberField + 4);
            if (c != 0) *p++ = delimiter;
            if (null || s.type == DType::NULL_TYPE) {
                if (lone) {
                    *p++ = '"';
                    *p++ = '"';
                }
                continue;
            }
            char* const start = p;
            switch (s.type) {
                case DType::INT64: p = std::to_chars(p, p + kNumberField, s.ints[k]).ptr; break;
                case DType::FLOAT64: p = write_shortest_double(s.doubles[k], p); break;
                default: {
                    // Without a branch: true and false come in no order a predictor could learn.
                    const bool value = (*s.bools)[k];
                    std::memcpy(p, kBoolTexts[value], 8);
                    p += 5 - static_cast<std::size_t>(value);
                    break;
                }
            }
            if (check_numbers && std::memchr(start, delimiter, static_cast<std::size_t>(p - start)) != nullptr) {
                std::memmove(start + 1, start, static_cast<std::size_t>(p - start));
                *start = '"';
                p[1] = '"';
                p += 2;
            }
        }
        // Each field asks for room beyond its longest form: the line end fits.
        *p++ = '\n';
    }
    out.commit(p);
}

}  // namespace tolvi::csv_detail
