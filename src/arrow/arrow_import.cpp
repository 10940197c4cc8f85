/*
 * Turns data handed over through the Arrow C data interface, either one schema and array or a
 * stream of batches, into a Frame of columns. plan reads the schema into one ColumnParts per
 * column: a record batch ("+s") gives one per child, and any other schema gives a single column.
 * Each batch is then taken over by append_batch and appended chunk by chunk. Nulls of the batch,
 * the array and any dictionary merge into one bit set per column. Values are widened to int64 or
 * double, kept as bits, or kept as text views into the imported buffers, while dates, times,
 * timestamps and decimals are rendered to text; shared owners keep those buffers alive until
 * finish builds the Columns.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "arrow/validity_internal.hpp"
#include "arrow/value_text_internal.hpp"
#include "core/platform.hpp"
#include "tolvi/arrow.hpp"

namespace tolvi::arrow {
namespace {

using detail::BitWords;
using detail::TimeUnit;

// --- types ------------------------------------------------------------------

enum class Kind {
    SIGNED,      // int8 to int64
    UNSIGNED,    // uint8 to uint64
    // 16-bit float, read as raw bits and widened to double through half_to_double.
    HALF,
    FLOAT,
    DOUBLE,
    BOOLEAN,
    TEXT32,      // string, binary: 32-bit offsets
    TEXT64,      // large string, large binary
    TEXT_VIEW,   // string view, binary view
    FIXED_BYTES, // fixed-size binary
    NONE,        // the null type
    DATE32,
    DATE64,
    TIME32,
    TIME64,
    TIMESTAMP,
    DECIMAL,
};

// Type of a column as read from its Arrow format string. unit and utc are set only for times and
// timestamps, and scale only for decimals.
struct FieldType {
    Kind kind = Kind::NONE;
    int width = 0;  // bytes of a value (integers, decimals, fixed-size binary)
    // Set by unit_of for time formats ("tt?") and timestamp formats ("ts?:"); it stays SECOND for
    // every other kind.
    TimeUnit unit = TimeUnit::SECOND;
    // True when a timestamp format carries any text after its colon, e.g. "tsu:UTC"; "tsu:" leaves
    // it false.
    bool utc = false;
    std::int32_t scale = 0;
};

// Raised whenever buffers, lengths, offsets or indices do not fit together; an empty column name
// is used when the fault lies in the record batch itself.
[[noreturn]] void throw_malformed(const std::string& column) {
    throw std::invalid_argument("Malformed Arrow array for column: " + column);
}

[[noreturn]] void throw_unsupported(const std::string& column, const std::string& type) {
    throw std::invalid_argument("Unsupported Arrow type for column '" + column + "': " + type);
}

// Names of the nested formats, for the message that rejects them.
std::string nested_name(std::string_view format) {
    if (format == "+l") return "list";
    if (format == "+L") return "large_list";
    if (format == "+vl") return "list_view";
    if (format == "+vL") return "large_list_view";
    if (format.starts_with("+w:")) return "fixed_size_list";
    if (format == "+s") return "struct";
    if (format == "+m") return "map";
    if (format.starts_with("+u")) return "union";
    if (format == "+r") return "run_end_encoded";
    // An unknown nested format is reported by its raw format string.
    return std::string(format);
}

// Maps the unit letter of a time or timestamp format; any other letter rejects the whole format.
TimeUnit unit_of(char c, const std::string& column, std::string_view format) {
    switch (c) {
        case 's': return TimeUnit::SECOND;
        case 'm': return TimeUnit::MILLI;
        case 'u': return TimeUnit::MICRO;
        case 'n': return TimeUnit::NANO;
        default: throw_unsupported(column, std::string(format));
    }
}

// Byte width of an Arrow integer letter, which is the same for the signed (lowercase) and unsigned
// (uppercase) letter; 0 for anything else.
int integer_width(char c) {
    switch (c) {
        case 'c': case 'C': return 1;
        case 's': case 'S': return 2;
        case 'i': case 'I': return 4;
        case 'l': case 'L': return 8;
        default: return 0;
    }
}

// Reads "d:P,S[,W]"; W is 128 when absent.
FieldType decimal_type(std::string_view format, const std::string& column) {
    FieldType t{Kind::DECIMAL};
    // The text after "d:", e.g. "10,2,256" for "d:10,2,256". The precision before the first comma
    // is only required to be present, never parsed.
    const std::string params(format.substr(2));
    const auto comma = params.find(',');
    if (comma == std::string::npos) throw_unsupported(column, std::string(format));
    const auto second = params.find(',', comma + 1);
    int bits = 128;
    try {
        // The scale is the text between the first and the optional second comma. In "10,2,256" it
        // is 2 and the width is 256 bits. std::stoi failures become an unsupported-type error.
        t.scale = std::stoi(params.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1));
        if (second != std::string::npos) bits = std::stoi(params.substr(second + 1));
    } catch (const std::exception&) {
        throw_unsupported(column, std::string(format));
    }
    // Arrow's widest decimal has 76 digits; a scale far beyond is no decimal.
    if ((bits != 32 && bits != 64 && bits != 128 && bits != 256) || t.scale < -1000 || t.scale > 1000) {
        throw_unsupported(column, std::string(format));
    }
    // Gives 4, 8, 16 or 32 bytes. append_values sign-extends the 4-byte case into one 64-bit limb.
    t.width = bits / 8;
    return t;
}

// Maps a format string to a FieldType or throws. Nested formats get their own message naming the
// nested type.
FieldType parse_type(const char* raw_format, const std::string& column) {
    if (raw_format == nullptr) throw_malformed(column);
    const std::string_view format = raw_format;
    const std::string text(format);
    if (format.starts_with("+")) {
        throw std::invalid_argument("Nested Arrow type for column '" + column + "': " + nested_name(format));
    }
    // Single-letter formats: integers, null, boolean, floats, and strings or binaries with 32- or
    // 64-bit offsets.
    if (format.size() == 1) {
        const char c = format[0];
        if (c == 'c' || c == 's' || c == 'i' || c == 'l') return {Kind::SIGNED, integer_width(c)};
        if (c == 'C' || c == 'S' || c == 'I' || c == 'L') return {Kind::UNSIGNED, integer_width(c)};
        switch (c) {
            case 'n': return {Kind::NONE};
            case 'b': return {Kind::BOOLEAN};
            case 'e': return {Kind::HALF};
            case 'f': return {Kind::FLOAT};
            case 'g': return {Kind::DOUBLE};
            // Binary ("z") and string ("u") share a kind: both become text views over the same
            // bytes.
            case 'u': case 'z': return {Kind::TEXT32};
            case 'U': case 'Z': return {Kind::TEXT64};
            default: throw_unsupported(column, text);
        }
    }
    // String view and binary view share one kind, just as the offset-based forms do.
    if (format == "vu" || format == "vz") return {Kind::TEXT_VIEW};
    if (format.starts_with("w:")) {
        FieldType t{Kind::FIXED_BYTES};
        try {
            // E.g. "w:16" gives width 16. A width of 0 is accepted, and every value of such a
            // column is then an empty text.
            t.width = std::stoi(std::string(format.substr(2)));
        } catch (const std::exception&) {
            throw_unsupported(column, text);
        }
        if (t.width < 0) throw_unsupported(column, text);
        return t;
    }
    if (format.starts_with("d:")) return decimal_type(format, column);
    if (format == "tdD") return {Kind::DATE32};
    if (format == "tdm") return {Kind::DATE64};
    // Seconds and milliseconds ("tts", "ttm") are read as int32 values, microseconds and
    // nanoseconds as int64.
    if (format.size() == 3 && format.starts_with("tt")) {
        const TimeUnit unit = unit_of(format[2], column, format);
        FieldType t{unit == TimeUnit::SECOND || unit == TimeUnit::MILLI ? Kind::TIME32 : Kind::TIME64};
        t.unit = unit;
        return t;
    }
    // "ts" + unit letter + ':' + optional zone. The zone text itself is not kept, only whether
    // there is one.
    if (format.size() >= 4 && format.starts_with("ts") && format[3] == ':') {
        FieldType t{Kind::TIMESTAMP};
        t.unit = unit_of(format[2], column, format);
        t.utc = format.size() > 4;
        return t;
    }
    // Durations and intervals are named in the message rather than shown as raw format strings.
    if (format.starts_with("tD")) throw_unsupported(column, "duration");
    if (format.starts_with("ti")) throw_unsupported(column, "interval");
    throw_unsupported(column, text);
}

// Every integer width, signed or unsigned, maps to INT64, and every float to FLOAT64. Every
// remaining kind (texts, binaries, dates, times, decimals) maps to STRING. uint64 values above the
// int64 range are rejected later, in append_values.
DType dtype_of(Kind kind) {
    switch (kind) {
        case Kind::SIGNED:
        case Kind::UNSIGNED: return DType::INT64;
        case Kind::HALF:
        case Kind::FLOAT:
        case Kind::DOUBLE: return DType::FLOAT64;
        case Kind::BOOLEAN: return DType::BOOL;
        case Kind::NONE: return DType::NULL_TYPE;
        default: return DType::STRING;
    }
}

// --- reading one array ------------------------------------------------------

// An imported array moved out of its parent, alive as long as a column's
// texts point into it.
using Keep = std::shared_ptr<OwnedArray>;

// Values of one column gathered over all batches.
struct ColumnParts {
    std::string name;
    FieldType type;
    DType dtype = DType::NULL_TYPE;
    // Rows appended so far, which is also the base row of the next chunk.
    std::size_t rows = 0;
    // One bit per row, set for null. grow resizes it before each chunk writes into it.
    BitWords nulls;
    // INT64 values of rows [0, rows) once anything is copied; otherwise adopted holds them.
    std::vector<std::int64_t> ints;
    std::vector<double> doubles;
    // One bit per row, set for true; null rows stay clear.
    BitWords bools;
    // One view per row of a STRING column. Null and empty values get an empty view.
    TextViews views;
    // Shared owners of every imported buffer the views point into.
    std::vector<TextBlock> blocks;
    TextCellsBuilder made;  // texts made here (dates, decimals, ...)
    std::optional<ForeignValues> adopted;  // int64 or float64 values of the first batch, not copied
};

// Word i / 64, bit i % 64: i = 70 sets bit 6 of word 1. The words must already cover i.
void set_bit(BitWords& words, std::size_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }
bool word_bit(const BitWords& words, std::size_t i) { return (words[i / 64] >> (i % 64)) & 1; }

// memcpy reads a value at any alignment. i counts values of T, not bytes.
template <class T>
T read_value(const void* buffer, std::int64_t i) {
    T v;
    std::memcpy(&v, static_cast<const char*>(buffer) + i * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return v;
}

// Checks only that buffer i exists in the array; the buffer pointer it returns may itself be null.
const void* buffer_at(const ArrowArray& array, std::int64_t i, const std::string& column) {
    if (array.n_buffers <= i || array.buffers == nullptr) throw_malformed(column);
    return array.buffers[i];
}

// Where a chunk of rows of an array lies: `array` rows [first, first + length)
// (its own offset not yet added), with the null rows of the parent already in
// `parent_nulls` (bit r for chunk row r).
struct Chunk {
    const ArrowArray& array;
    // Rows counted from the array's own offset, which callers add when they read.
    std::int64_t first;
    std::int64_t length;
};

// Marks the chunk's null rows from its own validity, from row `base` of the
// parts on. An array of the null type has no buffers: all its rows are null.
void mark_own_nulls(ColumnParts& parts, const Chunk& chunk, std::size_t base, bool null_type) {
    const ArrowArray& a = chunk.array;
    // A null count of 0 skips the bitmap entirely. Any other count, including -1 for unknown,
    // reads it.
    if (a.null_count == 0) return;
    if (null_type) {
        for (std::int64_t r = 0; r < chunk.length; ++r) set_bit(parts.nulls, base + static_cast<std::size_t>(r));
        return;
    }
    const auto* bitmap = static_cast<const std::uint8_t*>(buffer_at(a, 0, parts.name));
    // A missing validity bitmap means every row of the chunk is valid.
    if (bitmap == nullptr) return;
    for (std::int64_t r = 0; r < chunk.length; ++r) {
        if (!detail::bitmap_bit(bitmap, a.offset + chunk.first + r)) set_bit(parts.nulls, base + static_cast<std::size_t>(r));
    }
}

// Widens an index or value of 1, 2, 4 or 8 bytes to int64. E.g. uint8 255 gives 255. A uint64
// above the int64 maximum gives -1, which callers treat as out of range.
std::int64_t read_index(const void* buffer, int width, bool is_signed, std::int64_t i) {
    switch (width) {
        case 1: return is_signed ? read_value<std::int8_t>(buffer, i) : read_value<std::uint8_t>(buffer, i);
        case 2: return is_signed ? read_value<std::int16_t>(buffer, i) : read_value<std::uint16_t>(buffer, i);
        case 4: return is_signed ? read_value<std::int32_t>(buffer, i) : read_value<std::uint32_t>(buffer, i);
        default: {
            if (is_signed) return read_value<std::int64_t>(buffer, i);
            const auto v = read_value<std::uint64_t>(buffer, i);
            return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? -1
                                                                                           : static_cast<std::int64_t>(v);
        }
    }
}

// The aliasing pointer shares ownership of the whole imported array.
TextBlock block_in(const Keep& keep, const void* start) {
    return TextBlock(keep, static_cast<const char*>(start));
}

// Room for `rows` values, growing geometrically over many batches, mapped in
// at once rather than a page fault at a time.
template <class V>
void reserve_for(V& values, std::size_t rows) {
    if (values.capacity() >= rows) return;
    // Growth at least doubles the capacity: capacity 1000 with 1500 rows reserves 2000.
    values.reserve(std::max(rows, 2 * values.capacity()));
    platform::prefault(values.data(), values.capacity() * sizeof(typename V::value_type));
}

// Checks bit by bit in [from, to); an empty range gives false.
bool any_bit_in(const BitWords& words, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (word_bit(words, i)) return true;
    }
    return false;
}

// Values of the column's own type and width in one run. The first batch's
// values are adopted as they are when they hold no null (whose slots would
// need the placeholder) and are aligned; a later batch copies them in first.
// Otherwise: one copy, then the placeholder at the null rows.
template <class T>
void copy_run(ColumnParts& parts, std::vector<T>& out, const void* values, std::int64_t first, std::size_t base,
              std::int64_t length, const Keep& keep) {
    const T* from = static_cast<const T*>(values) + first;
    const auto n = static_cast<std::size_t>(length);
    // Adoption happens only at base 0, i.e. the first chunk of the column. It also needs a
    // non-empty run, an aligned start, and no null row.
    if (base == 0 && n != 0 && reinterpret_cast<std::uintptr_t>(from) % alignof(T) == 0 &&
        !any_bit_in(parts.nulls, 0, n)) {
        // Nothing is copied: the Keep inside ForeignValues holds the imported array alive.
        parts.adopted = ForeignValues{keep, from, n};
        return;
    }
    reserve_for(out, base + n);
    // A later chunk first copies the adopted values into out, so that out again holds rows [0,
    // base) before the new run.
    if (parts.adopted) {
        const auto* adopted = static_cast<const T*>(parts.adopted->values);
        out.assign(adopted, adopted + parts.adopted->size);
        parts.adopted.reset();
    }
    const std::size_t at = out.size();
    out.resize(at + n);
    // An empty run returns before memcpy, so a missing values pointer is never read.
    if (n == 0) return;
    std::memcpy(out.data() + at, from, n * sizeof(T));
    // Null rows get T{} (0 or 0.0), whatever bytes the buffer holds at those slots.
    for (std::size_t r = 0; r < n; ++r) {
        if (word_bit(parts.nulls, base + r)) out[at + r] = T{};
    }
}

// Appends the values of rows [base, base + length) of parts from physical
// positions pos(r) of the array; null rows take the placeholder.
template <class Position>
void append_values(ColumnParts& parts, const ArrowArray& a, std::size_t base, std::int64_t length, Position pos,
                   std::int64_t first, const Keep& keep) {
    const std::string& name = parts.name;
    const FieldType& t = parts.type;
    // Tests the merged null bits: batch, own validity and dictionary nulls alike.
    auto is_null = [&](std::int64_t r) { return word_bit(parts.nulls, base + static_cast<std::size_t>(r)); };
    // Null rows skip make, so their buffer slots are never read. Each made text is stored in made
    // and viewed from there.
    auto add_text = [&](std::int64_t r, auto make) {
        parts.views.push_back(is_null(r) ? std::string_view{} : parts.made.store(make(pos(r))));
    };
    switch (t.kind) {
        case Kind::SIGNED:
        case Kind::UNSIGNED: {
            const void* values = buffer_at(a, 1, name);
            // Only a plain (non-dictionary) int64 chunk can take the bulk path: dictionary picks
            // pass first as -1. Narrower and unsigned values are read one by one.
            if (t.kind == Kind::SIGNED && t.width == 8 && first >= 0) {
                copy_run(parts, parts.ints, values, first, base, length, keep);
                break;
            }
            for (std::int64_t r = 0; r < length; ++r) {
                if (is_null(r)) {
                    parts.ints.push_back(0);
                    continue;
                }
                const std::int64_t i = pos(r);
                const std::int64_t v = read_index(values, t.width, t.kind == Kind::SIGNED, i);
                // read_index signals a uint64 above the int64 maximum with -1, e.g. 2^63, and such
                // a value is rejected.
                if (v < 0 && t.kind == Kind::UNSIGNED) {
                    throw std::invalid_argument("Value beyond the int64 range in uint64 column: " + name);
                }
                parts.ints.push_back(v);
            }
            break;
        }
        case Kind::HALF:
        case Kind::FLOAT:
        case Kind::DOUBLE: {
            const void* values = buffer_at(a, 1, name);
            // Only doubles of a plain chunk take the bulk path; floats and halves are converted
            // one at a time.
            if (t.kind == Kind::DOUBLE && first >= 0) {
                copy_run(parts, parts.doubles, values, first, base, length, keep);
                break;
            }
            for (std::int64_t r = 0; r < length; ++r) {
                if (is_null(r)) {
                    parts.doubles.push_back(0.0);
                    continue;
                }
                const std::int64_t i = pos(r);
                parts.doubles.push_back(t.kind == Kind::DOUBLE  ? read_value<double>(values, i)
                                        : t.kind == Kind::FLOAT ? read_value<float>(values, i)
                                                                : detail::half_to_double(read_value<std::uint16_t>(values, i)));
            }
            break;
        }
        case Kind::BOOLEAN: {
            const auto* values = static_cast<const std::uint8_t*>(buffer_at(a, 1, name));
            for (std::int64_t r = 0; r < length; ++r) {
                // Bits start clear from grow, so only true, non-null rows need setting.
                if (!is_null(r) && detail::bitmap_bit(values, pos(r))) set_bit(parts.bools, base + static_cast<std::size_t>(r));
            }
            break;
        }
        case Kind::TEXT32:
        case Kind::TEXT64: {
            const void* offsets = buffer_at(a, 1, name);
            const char* bytes = static_cast<const char*>(buffer_at(a, 2, name));
            bool used = false;
            for (std::int64_t r = 0; r < length; ++r) {
                if (is_null(r)) {
                    parts.views.emplace_back();
                    continue;
                }
                const std::int64_t i = pos(r);
                // Offsets i and i + 1 bound the value's bytes. With offsets [0, 3, 3, 8], row 2
                // spans bytes 3 to 8, five bytes.
                const std::int64_t from = t.kind == Kind::TEXT32 ? read_value<std::int32_t>(offsets, i)
                                                                 : read_value<std::int64_t>(offsets, i);
                const std::int64_t to = t.kind == Kind::TEXT32 ? read_value<std::int32_t>(offsets, i + 1)
                                                               : read_value<std::int64_t>(offsets, i + 1);
                if (from < 0 || to < from) throw_malformed(name);
                // An empty value gets an empty view that points nowhere, so it does not hold the
                // bytes buffer alive.
                if (to == from) {
                    parts.views.emplace_back();
                    continue;
                }
                parts.views.emplace_back(bytes + from, static_cast<std::size_t>(to - from));
                used = true;
            }
            // One block per chunk, added only when some view points into the bytes.
            if (used) parts.blocks.push_back(block_in(keep, bytes));
            break;
        }
        case Kind::FIXED_BYTES: {
            const char* bytes = static_cast<const char*>(buffer_at(a, 1, name));
            const auto width = static_cast<std::size_t>(t.width);
            bool used = false;
            for (std::int64_t r = 0; r < length; ++r) {
                // Width 0 yields an empty view for every row, with no pointer into the buffer.
                if (is_null(r) || width == 0) {
                    parts.views.emplace_back();
                    continue;
                }
                parts.views.emplace_back(bytes + pos(r) * t.width, width);
                used = true;
            }
            if (used) parts.blocks.push_back(block_in(keep, bytes));
            break;
        }
        case Kind::TEXT_VIEW: {
            // buffers: validity, views, data buffers..., their sizes
            if (a.n_buffers < 3) throw_malformed(name);
            const char* views = static_cast<const char*>(buffer_at(a, 1, name));
            const std::int64_t data_buffers = a.n_buffers - 3;
            const void* sizes = buffer_at(a, a.n_buffers - 1, name);
            bool views_used = false;
            std::vector<bool> used(static_cast<std::size_t>(data_buffers), false);
            for (std::int64_t r = 0; r < length; ++r) {
                if (is_null(r)) {
                    parts.views.emplace_back();
                    continue;
                }
                // Each view is 16 bytes: an int32 size, then either up to 12 inline bytes, or a
                // 4-byte prefix, an int32 buffer index and an int32 offset.
                const char* view = views + pos(r) * 16;
                const auto size = read_value<std::int32_t>(view, 0);
                if (size < 0) throw_malformed(name);
                if (size == 0) {
                    parts.views.emplace_back();
                } else if (size <= 12) {
                    parts.views.emplace_back(view + 4, static_cast<std::size_t>(size));
                    views_used = true;
                } else {
                    const auto index = read_value<std::int32_t>(view + 8, 0);
                    const auto offset = read_value<std::int32_t>(view + 12, 0);
                    // The offset plus size must fit within the data buffer's length, which is read
                    // from the int64 sizes buffer.
                    if (index < 0 || index >= data_buffers || offset < 0 ||
                        static_cast<std::int64_t>(offset) + size > read_value<std::int64_t>(sizes, index)) {
                        throw_malformed(name);
                    }
                    const char* data = static_cast<const char*>(buffer_at(a, 2 + index, name));
                    parts.views.emplace_back(data + offset, static_cast<std::size_t>(size));
                    used[static_cast<std::size_t>(index)] = true;
                }
            }
            if (views_used) parts.blocks.push_back(block_in(keep, views));
            for (std::int64_t k = 0; k < data_buffers; ++k) {
                if (used[static_cast<std::size_t>(k)]) parts.blocks.push_back(block_in(keep, a.buffers[2 + k]));
            }
            break;
        }
        // Nothing to store: finish marks every row of a null column as null.
        case Kind::NONE: break;
        case Kind::DATE32: {
            const void* values = buffer_at(a, 1, name);
            for (std::int64_t r = 0; r < length; ++r) {
                add_text(r, [&](std::int64_t i) { return detail::date_text(read_value<std::int32_t>(values, i)); });
            }
            break;
        }
        case Kind::DATE64: {
            const void* values = buffer_at(a, 1, name);
            for (std::int64_t r = 0; r < length; ++r) {
                add_text(r, [&](std::int64_t i) {
                    const auto ms = read_value<std::int64_t>(values, i);
                    // Floor division to days: ms = -1 gives 0 - 1 = day -1, while ms = -86400000
                    // gives exactly -1.
                    return detail::date_text(ms / 86400000 - (ms % 86400000 < 0 ? 1 : 0));
                });
            }
            break;
        }
        case Kind::TIME32:
        case Kind::TIME64: {
            const void* values = buffer_at(a, 1, name);
            for (std::int64_t r = 0; r < length; ++r) {
                add_text(r, [&](std::int64_t i) {
                    const std::int64_t v = t.kind == Kind::TIME32 ? read_value<std::int32_t>(values, i)
                                                                  : read_value<std::int64_t>(values, i);
                    return detail::time_text(v, t.unit);
                });
            }
            break;
        }
        case Kind::TIMESTAMP: {
            const void* values = buffer_at(a, 1, name);
            for (std::int64_t r = 0; r < length; ++r) {
                add_text(r, [&](std::int64_t i) {
                    return detail::timestamp_text(read_value<std::int64_t>(values, i), t.unit, t.utc);
                });
            }
            break;
        }
        case Kind::DECIMAL: {
            const char* values = static_cast<const char*>(buffer_at(a, 1, name));
            // Number of 64-bit limbs: 1 for widths 4 and 8, 2 for 16, 4 for 32.
            const int limbs = std::max(1, t.width / 8);
            for (std::int64_t r = 0; r < length; ++r) {
                add_text(r, [&](std::int64_t i) {
                    std::uint64_t words[4] = {};
                    const char* at = values + i * t.width;
                    if (t.width == 4) {
                        // A 32-bit decimal is sign-extended into a whole limb, so it reads like a
                        // 64-bit one.
                        words[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_value<std::int32_t>(at, 0)));
                    } else {
                        // Wider decimals are copied into the limbs byte for byte; the remaining
                        // limbs stay zero.
                        std::memcpy(words, at, static_cast<std::size_t>(t.width));
                    }
                    return detail::decimal_text(words, limbs, t.scale);
                });
            }
            break;
        }
    }
}

// Resizes bit sets to ceil(rows / 64) words, e.g. 130 rows need 3 words, with new words zero.
// INT64 and FLOAT64 vectors are grown by copy_run and push_back instead.
void grow(ColumnParts& parts, std::size_t rows) {
    parts.nulls.resize((rows + 63) / 64, 0);
    switch (parts.dtype) {
        case DType::BOOL: parts.bools.resize((rows + 63) / 64, 0); break;
        case DType::STRING: reserve_for(parts.views, rows); break;
        default: break;
    }
}

// Appends rows of an array, `parent` giving the nulls of an enclosing record
// batch (bit r for chunk row r), or nullptr.
void append_chunk(ColumnParts& parts, const ArrowSchema& schema, const Chunk& chunk, const std::uint8_t* parent,
                  std::int64_t parent_offset, const Keep& keep) {
    const ArrowArray& a = chunk.array;
    // The chunk must lie within the array's declared length, and offset and length must not be
    // negative.
    if (a.length < 0 || a.offset < 0 || chunk.first + chunk.length > a.length) throw_malformed(parts.name);
    const std::size_t base = parts.rows;
    parts.rows += static_cast<std::size_t>(chunk.length);
    grow(parts, parts.rows);
    // Rows of the enclosing struct that are null are null here, read from the struct's bitmap at
    // its own offset.
    if (parent != nullptr) {
        for (std::int64_t r = 0; r < chunk.length; ++r) {
            if (!detail::bitmap_bit(parent, parent_offset + r)) set_bit(parts.nulls, base + static_cast<std::size_t>(r));
        }
    }
    if (schema.dictionary == nullptr) {
        mark_own_nulls(parts, chunk, base, parts.type.kind == Kind::NONE);
        // Physical position of the chunk's first row; passed on so that copy_run can read one
        // contiguous run.
        const std::int64_t first = a.offset + chunk.first;
        append_values(parts, a, base, chunk.length, [first](std::int64_t r) { return first + r; }, first, keep);
        return;
    }
    // A dictionary: the indices pick rows of the dictionary array.
    const FieldType index_type = parse_type(schema.format, parts.name);
    if (index_type.kind != Kind::SIGNED && index_type.kind != Kind::UNSIGNED) throw_malformed(parts.name);
    const ArrowArray* dict = a.dictionary;
    if (dict == nullptr || dict->length < 0 || dict->offset < 0) throw_malformed(parts.name);
    // Own nulls are read from the index array. It has a validity buffer even when the dictionary
    // is of the null type.
    mark_own_nulls(parts, chunk, base, false);
    const void* indices = buffer_at(a, 1, parts.name);
    // The dictionary's bitmap is consulted only when it reports possible nulls.
    const auto* dict_valid = dict->null_count != 0 && dict->n_buffers > 0 && dict->buffers != nullptr
                                 ? static_cast<const std::uint8_t*>(dict->buffers[0])
                                 : nullptr;
    // Physical dictionary position per row. Null rows keep 0, which append_values never reads
    // because it tests nulls first.
    std::vector<std::int64_t> picked(static_cast<std::size_t>(chunk.length), 0);
    for (std::int64_t r = 0; r < chunk.length; ++r) {
        const auto row = base + static_cast<std::size_t>(r);
        if (word_bit(parts.nulls, row)) continue;
        const std::int64_t k = read_index(indices, index_type.width, index_type.kind == Kind::SIGNED,
                                          a.offset + chunk.first + r);
        if (k < 0 || k >= dict->length) throw_malformed(parts.name);
        // Every picked row of a null-type dictionary is null, and so is any row whose dictionary
        // entry is null.
        if (parts.type.kind == Kind::NONE || (dict_valid != nullptr && !detail::bitmap_bit(dict_valid, dict->offset + k))) {
            set_bit(parts.nulls, row);
            continue;
        }
        picked[static_cast<std::size_t>(r)] = dict->offset + k;
    }
    // first = -1 keeps integers and doubles off the bulk path, since the picks are not contiguous.
    append_values(parts, *dict, base, chunk.length, [&](std::int64_t r) { return picked[static_cast<std::size_t>(r)]; },
                  -1, keep);
}

// For a dictionary-encoded field, the value type comes from the dictionary's schema. A missing
// name gives an empty one.
ColumnParts parts_for(const ArrowSchema& schema) {
    ColumnParts parts;
    parts.name = schema.name != nullptr ? schema.name : "";
    const ArrowSchema& values = schema.dictionary != nullptr ? *schema.dictionary : schema;
    parts.type = parse_type(values.format, parts.name);
    // Called only to reject an unknown index format early; the result is not used.
    if (schema.dictionary != nullptr) parse_type(schema.format, parts.name);  // the indices must be a known type
    parts.dtype = dtype_of(parts.type.kind);
    return parts;
}

// Mostly-null columns come out compact, as the library's own operations
// build them.
Column finish(ColumnParts& parts) {
    Bitmap nulls(std::move(parts.nulls), parts.rows);
    // The first batch's values, adopted without a copy, become the column's storage directly.
    if (parts.adopted) return Column(parts.name, parts.dtype, std::move(*parts.adopted), std::move(nulls));
    switch (parts.dtype) {
        case DType::INT64: return Column::from_values(parts.name, DType::INT64, std::move(parts.ints), std::move(nulls));
        case DType::FLOAT64:
            return Column::from_values(parts.name, DType::FLOAT64, std::move(parts.doubles), std::move(nulls));
        case DType::BOOL:
            return Column::from_values(parts.name, DType::BOOL, Bitmap(std::move(parts.bools), parts.rows).to_bools(),
                                       std::move(nulls));
        case DType::STRING: {
            // Blocks of the texts made here join those of the imported buffers, so every view
            // keeps its bytes alive.
            TextCells made = std::move(parts.made).finish();
            parts.blocks.insert(parts.blocks.end(), made.blocks().begin(), made.blocks().end());
            return Column::from_texts(parts.name, TextCells(std::move(parts.views), std::move(parts.blocks)),
                                      std::move(nulls));
        }
        default: {
            // Every row of a null column is null, whatever the array's flags say.
            return Column::from_values(parts.name, DType::NULL_TYPE, std::monostate{}, Bitmap(parts.rows, true));
        }
    }
}

// Only a struct that is not dictionary-encoded is read as a frame. Any other schema, including a
// dictionary-encoded struct, is one column.
bool is_record_batch(const ArrowSchema& schema) {
    return schema.format != nullptr && std::string_view(schema.format) == "+s" && schema.dictionary == nullptr;
}

// Columns of the frame that `schema` describes, empty.
std::vector<ColumnParts> plan(const ArrowSchema& schema) {
    std::vector<ColumnParts> columns;
    // Such a schema yields one column, named after the schema itself.
    if (!is_record_batch(schema)) {
        columns.push_back(parts_for(schema));
        return columns;
    }
    // A negative child count, or children counted but missing, is malformed.
    if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr)) throw_malformed("");
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        if (schema.children[i] == nullptr) throw_malformed("");
        columns.push_back(parts_for(*schema.children[i]));
    }
    return columns;
}

// Adds the rows of one batch (or plain array) to the columns, taking it over.
void append_batch(std::vector<ColumnParts>& columns, const ArrowSchema& schema, ArrowArray& batch) {
    // The batch is taken over by a shared owner. For a plain array, that owner is also the Keep of
    // every text view into it.
    auto whole = std::make_shared<OwnedArray>(batch);
    const ArrowArray& a = *whole->get();
    if (a.length < 0) throw_malformed(columns.empty() ? "" : columns.front().name);
    if (!is_record_batch(schema)) {
        append_chunk(columns.front(), schema, Chunk{a, 0, a.length}, nullptr, 0, whole);
        return;
    }
    if (a.n_children != schema.n_children || (a.n_children > 0 && a.children == nullptr)) throw_malformed("");
    // The struct's own validity applies only when it reports possible nulls.
    const auto* parent = a.null_count != 0 && a.n_buffers > 0 && a.buffers != nullptr
                             ? static_cast<const std::uint8_t*>(a.buffers[0])
                             : nullptr;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        ArrowArray* child = a.children[i];
        // A child whose release callback is null has already been released and cannot be taken
        // over.
        if (child == nullptr || child->release == nullptr) throw_malformed(columns[i].name);
        // Each column keeps only its own child alive, not the whole batch.
        auto keep = std::make_shared<OwnedArray>(*child);
        const ArrowArray& c = *keep->get();
        // The struct's offset applies to its children, so each child must cover rows up to offset
        // + length.
        if (c.length < a.offset + a.length) throw_malformed(columns[i].name);
        append_chunk(columns[i], *schema.children[i], Chunk{c, a.offset, a.length}, parent, a.offset, keep);
    }
}

// Columns come out in the order plan made them, i.e. the schema's child order.
Frame finish_frame(std::vector<ColumnParts>& columns) {
    std::vector<Column> out;
    out.reserve(columns.size());
    for (auto& parts : columns) out.push_back(finish(parts));
    return Frame(std::move(out));
}

}  // namespace

// Imports one array: plans the columns from the schema and appends the single batch.
Frame import_array(ArrowSchema& schema, ArrowArray& array) {
    OwnedSchema owned_schema(schema);
    OwnedArray owned_array(array);
    auto columns = plan(*owned_schema.get());
    append_batch(columns, *owned_schema.get(), *owned_array.get());
    return finish_frame(columns);
}

Frame import_stream(ArrowArrayStream& stream) {
    OwnedStream owned(stream);
    ArrowArrayStream* s = owned.get();
    // Prefers the stream's own error text, and falls back to strerror of the returned code.
    auto fail = [s](int code) {
        const char* message = s->get_last_error != nullptr ? s->get_last_error(s) : nullptr;
        throw std::runtime_error(std::string("Arrow stream failed: ") +
                                 (message != nullptr ? message : std::strerror(code)));
    };
    OwnedSchema schema;
    // The schema is read once, before any batch, and every batch must match it.
    if (const int code = s->get_schema(s, schema.get()); code != 0) fail(code);
    auto columns = plan(*schema.get());
    for (;;) {
        OwnedArray batch;
        if (const int code = s->get_next(s, batch.get()); code != 0) fail(code);
        // Under the Arrow C stream interface, a released array from get_next marks the end of the
        // stream.
        if (batch.released()) break;
        append_batch(columns, *schema.get(), *batch.get());
    }
    return finish_frame(columns);
}

}  // namespace tolvi::arrow
