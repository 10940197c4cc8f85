/*
 * Exports tolvi columns and frames through the Arrow C data interface as schemas, arrays and
 * one-batch streams. Each exported struct points to a heap object (SchemaData, ArrayData or
 * StreamData) that owns everything its pointers reach; fill_schema, fill_array and fill_stream
 * hand that object over and set the release callback, which deletes it again. Int64 and float64
 * columns share the column's storage through a copy of the Column unless compact, bools become
 * Arrow bits, and texts are laid out either as views into the column's own blocks or as offsets
 * with one copied data buffer. A frame becomes a "+s" struct with one child per column, which
 * needs one layout per column and columns of equal length.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "arrow/validity_internal.hpp"
#include "arrow/view_cell_internal.hpp"
#include "core/platform.hpp"
#include "core/present_values.hpp"
#include "tolvi/arrow.hpp"

namespace tolvi::arrow {
namespace {

using detail::BitWords;

// The number of LiveExport objects alive. Relaxed ordering is enough because it is only a tally
// that guards no other memory.
std::atomic<std::int64_t> live_count{0};

// Every exported struct's private data counts itself while it exists, so a
// missing or repeated release shows in live_exports().
struct LiveExport {
    LiveExport() { live_count.fetch_add(1, std::memory_order_relaxed); }
    ~LiveExport() { live_count.fetch_sub(1, std::memory_order_relaxed); }
    LiveExport(const LiveExport&) = delete;
    LiveExport& operator=(const LiveExport&) = delete;
};

// Consumers may reject a null pointer for a buffer of no bytes.
alignas(64) const std::int64_t kNoBytes[8] = {};

// An empty buffer still gets a non-null address: 64 zero bytes aligned to 64.
const void* buffer_or_empty(const void* p) { return p != nullptr ? p : kNoBytes; }

// --- schemas ----------------------------------------------------------------

struct SchemaData : LiveExport {
    // The exported schema's format and name point into these strings' c_str, so they must live
    // exactly as long as the data does.
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    // ArrowSchema.children needs an array of pointers, while the children themselves are owned by
    // the vector above.
    std::vector<ArrowSchema*> child_pointers;

    ~SchemaData() {
        // A child whose release is already null has been moved out by the consumer, so only
        // children still owned here are released.
        for (auto& child : children) {
            if (child.release != nullptr) child.release(&child);
        }
    }
};

void release_schema(ArrowSchema* schema) {
    // Taking ownership deletes the data when the call returns, which releases every remaining
    // child through ~SchemaData. A null release then marks the struct as released.
    std::unique_ptr<SchemaData> data(static_cast<SchemaData*>(schema->private_data));
    schema->release = nullptr;
}

// Hands `data` to `out`; data->children must be complete.
void fill_schema(std::unique_ptr<SchemaData> data, ArrowSchema* out) {
    // Pointers are taken only once children is complete, since resizing children afterwards would
    // move them.
    data->child_pointers.clear();
    for (auto& child : data->children) data->child_pointers.push_back(&child);
    out->format = data->format.c_str();
    out->name = data->name.c_str();
    out->metadata = nullptr;
    // Only the top-level struct of a frame is marked not nullable; every column schema is
    // nullable, even one without nulls.
    out->flags = data->format == "+s" ? 0 : ARROW_FLAG_NULLABLE;
    out->n_children = static_cast<std::int64_t>(data->children.size());
    out->children = data->children.empty() ? nullptr : data->child_pointers.data();
    out->dictionary = nullptr;
    out->release = release_schema;
    out->private_data = data.release();
}

const char* format_of(DType dtype, TextLayout layout) {
    switch (dtype) {
        case DType::INT64: return "l";
        case DType::FLOAT64: return "g";
        case DType::BOOL: return "b";
        case DType::STRING:
            switch (layout) {
                case TextLayout::SMALL: return "u";
                case TextLayout::LARGE: return "U";
                // VIEW leaves the inner switch and falls through to the view format below.
                case TextLayout::VIEW: break;
            }
            return "vu";
        // NULL_TYPE gets the null format, which has no buffers.
        default: return "n";
    }
}

// A deep copy of a schema made by this file (no metadata, no dictionary).
void copy_schema(const ArrowSchema& from, ArrowSchema* out) {
    auto data = std::make_unique<SchemaData>();
    data->format = from.format;
    // A schema without a name is copied with the empty name.
    data->name = from.name != nullptr ? from.name : "";
    // The children are sized before the recursion so that fill_schema can point at their final
    // places.
    data->children.resize(static_cast<std::size_t>(from.n_children));
    for (std::int64_t i = 0; i < from.n_children; ++i) {
        copy_schema(*from.children[i], &data->children[static_cast<std::size_t>(i)]);
    }
    fill_schema(std::move(data), out);
}

// --- arrays -----------------------------------------------------------------

// One Arrow string view (view_cell_internal.hpp), written whole.
struct alignas(8) ViewCell {
    // Leaving the bytes unset keeps views.resize from zeroing 16 bytes per row that lay_out_views
    // overwrites anyway.
    ViewCell() {}  // left unset: every view is written whole
    char bytes[16];
};
static_assert(sizeof(ViewCell) == 16);

using detail::kInlineText;
// View lengths and offsets are int32, and this bound also decides when offsets_layout needs 64-bit
// offsets.
constexpr auto kMaxInt32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Holds whatever an exported array's buffers point into; only the members that the column's type
// and layout need are filled.
struct ArrayData : LiveExport {
    std::optional<Column> column;               // shares the exported values
    std::vector<std::int64_t> ints;             // or holds them, made one per row
    std::vector<double> doubles;
    std::shared_ptr<const TextCells> texts;     // keeps the text blocks alive
    BitWords validity;
    BitWords bits;
    std::vector<ViewCell, tolvi::detail::LargeAllocator<ViewCell>> views;
    std::vector<std::int32_t> offsets32;
    std::vector<std::int64_t> offsets64;
    std::unique_ptr<char[]> bytes;
    std::vector<std::int64_t> sizes;
    // The pointer array that ArrowArray.buffers shows, in the buffer order Arrow expects for the
    // type.
    std::vector<const void*> buffers;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;

    ~ArrayData() {
        for (auto& child : children) {
            if (child.release != nullptr) child.release(&child);
        }
    }
};

void release_array(ArrowArray* array) {
    std::unique_ptr<ArrayData> data(static_cast<ArrayData*>(array->private_data));
    array->release = nullptr;
}

void fill_array(std::unique_ptr<ArrayData> data, std::int64_t length, std::int64_t null_count, ArrowArray* out) {
    data->child_pointers.clear();
    for (auto& child : data->children) data->child_pointers.push_back(&child);
    out->length = length;
    out->null_count = null_count;
    // Every buffer built here starts at row 0.
    out->offset = 0;
    out->n_buffers = static_cast<std::int64_t>(data->buffers.size());
    out->n_children = static_cast<std::int64_t>(data->children.size());
    out->buffers = data->buffers.empty() ? nullptr : data->buffers.data();
    out->children = data->children.empty() ? nullptr : data->child_pointers.data();
    out->dictionary = nullptr;
    out->release = release_array;
    out->private_data = data.release();
}

[[noreturn]] void throw_too_long(const char* layout, const Column& column) {
    throw std::length_error(std::string("Texts too long for the Arrow ") + layout +
                            " layout in column: " + column.name());
}

bool valid_row(const BitWords& validity, std::size_t i) {
    // An empty validity stands for a column with no nulls, where every row is valid.
    return validity.empty() || detail::bitmap_bit(reinterpret_cast<const std::uint8_t*>(validity.data()),
                                                  static_cast<std::int64_t>(i));
}

// The views point into the column's own text blocks: only the blocks that a
// text longer than 12 bytes lies in are exported, each as one data buffer
// reaching to the end of the last text in it. Block sizes are not recorded,
// so a text's block is the one with the nearest start at or below it.
void lay_out_views(ArrayData& data, const Column& column) {
    // Example: with blocks starting at 1000 and 5000, a 20-byte text at 5200 finds upper_bound at
    // the end of the list, so block 1 covers [5000, max). The text gets offset 200, block 1
    // becomes buffer 0 if it is the first block used, and its end becomes 220.
    const TextCells& texts = *data.texts;
    const std::size_t n = texts.size();
    std::vector<std::uintptr_t> starts;
    starts.reserve(texts.blocks().size());
    for (const auto& block : texts.blocks()) starts.push_back(reinterpret_cast<std::uintptr_t>(block.get()));
    std::sort(starts.begin(), starts.end());
    std::vector<std::int32_t> buffer_of(starts.size(), -1);
    std::vector<std::size_t> used;
    std::vector<std::uint64_t> ends(starts.size(), 0);

    data.views.resize(n);
    // Mapped in at once: far cheaper than a page fault as each page is reached.
    platform::prefault(data.views.data(), n * sizeof(ViewCell));
    // Locals, not members: the byte copies below may alias anything, which
    // would make the compiler load every member again for each row.
    ViewCell* const out = data.views.data();
    const std::string_view* const cells = texts.cells().data();
    const auto* const valid = reinterpret_cast<const std::uint8_t*>(data.validity.data());
    std::size_t block = 0;
    // With low 1 and high 0 no address falls inside the range, so the first long text always
    // searches.
    std::uintptr_t low = 1;
    std::uintptr_t high = 0;  // [low, high): the last block found
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view text = cells[i];
        // A null row keeps no bytes: it gets an empty view whatever its stored text holds.
        if (valid != nullptr && !detail::bitmap_bit(valid, static_cast<std::int64_t>(i))) {
            detail::write_view(out[i].bytes, {}, 0, 0);  // a null row: the empty view
            continue;
        }
        if (text.size() <= kInlineText) {
            detail::write_view(out[i].bytes, text, 0, 0);
            continue;
        }
        // A length past the int32 range cannot go into the view's length field.
        if (text.size() > kMaxInt32) throw_too_long("string view", column);
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        if (at < low || at >= high) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), at);
            // A text below every block start lies in no block of the column.
            if (next == starts.begin()) throw std::logic_error("Text outside the blocks of column: " + column.name());
            block = static_cast<std::size_t>(next - starts.begin()) - 1;
            low = starts[block];
            // The highest block has no next start, so its range runs to the top of the address
            // space.
            high = next == starts.end() ? std::numeric_limits<std::uintptr_t>::max() : *next;
        }
        const std::uint64_t offset = at - low;
        // The text's end must fit in int32 too, or the buffer size and the view's offset would
        // overflow.
        if (offset + text.size() > kMaxInt32) throw_too_long("string view", column);
        // Buffers are numbered in the order their blocks are first used, so blocks holding only
        // short texts are never exported.
        if (buffer_of[block] < 0) {
            buffer_of[block] = static_cast<std::int32_t>(used.size());
            used.push_back(block);
        }
        // Block sizes are unknown, so a buffer's size is the furthest end of a text inside it.
        ends[block] = std::max(ends[block], offset + text.size());
        detail::write_view(out[i].bytes, text, buffer_of[block], static_cast<std::int32_t>(offset));
    }
    // Buffer order: the views first, then one data buffer per used block, then the array of their
    // sizes.
    data.buffers.push_back(buffer_or_empty(data.views.data()));
    for (const std::size_t b : used) {
        data.buffers.push_back(reinterpret_cast<const void*>(starts[b]));
        data.sizes.push_back(static_cast<std::int64_t>(ends[b]));
    }
    // With no long texts, sizes is empty and buffer_or_empty still gives a non-null pointer.
    data.buffers.push_back(buffer_or_empty(data.sizes.data()));
}

// Offsets and one data buffer: the texts are copied once.
template <class Offset>
void lay_out_offsets(ArrayData& data, const Column& column, std::vector<Offset>& offsets) {
    const TextCells& texts = *data.texts;
    const std::size_t n = texts.size();
    // Only valid rows contribute bytes. The total is checked against the offset type's maximum
    // before anything is written, so an offset can never wrap.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (valid_row(data.validity, i)) total += texts[i].size();
    }
    if (total > static_cast<std::uint64_t>(std::numeric_limits<Offset>::max())) {
        throw_too_long(sizeof(Offset) == 4 ? "string" : "large string", column);
    }
    offsets.reserve(n + 1);
    // The pages are mapped in before resize writes its n + 1 entries.
    platform::prefault(offsets.data(), (n + 1) * sizeof(Offset));
    offsets.resize(n + 1);
    // At least one byte is allocated so that the data pointer is non-null even when every text is
    // empty or null; the bytes start uninitialised because every one used is copied in.
    data.bytes = std::make_unique_for_overwrite<char[]>(std::max<std::uint64_t>(total, 1));
    platform::prefault(data.bytes.get(), total);
    char* out = data.bytes.get();
    Offset at = 0;
    offsets[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (valid_row(data.validity, i)) {
            const std::string_view text = texts[i];
            if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
            at += static_cast<Offset>(text.size());
        }
        // A null row repeats the previous offset, which gives it length zero.
        offsets[i + 1] = at;
    }
    data.buffers.push_back(offsets.data());
    data.buffers.push_back(data.bytes.get());
}

template <class T>
const void* dense_copy(std::vector<T>& out, const Column& column) {
    // dense_values spreads the stored non-null values back out to one per row using the null bits.
    out = tolvi::detail::dense_values(std::get<std::vector<T>>(column.stored_values()), column.null_bits());
    return buffer_or_empty(out.empty() ? nullptr : out.data());
}

const void* shared_values(ArrayData& data, const Column& column) {
    // A compact column holds only its non-null values; the export lays them
    // out one per row for itself, so the column stays compact.
    if (column.compact()) {
        // Compact columns are laid out for the export in ints or doubles rather than shared.
        return column.dtype() == DType::INT64 ? dense_copy(data.ints, column) : dense_copy(data.doubles, column);
    }
    // The copy shares the column's storage (copy on write): the values stay
    // where they are for as long as the export lives.
    data.column.emplace(column);
    return buffer_or_empty(data.column->values_address());
}

void column_array(const Column& column, TextLayout layout, ArrowArray* out) {
    column.assert_type_consistency();
    auto data = std::make_unique<ArrayData>();
    const auto n = static_cast<std::int64_t>(column.size());
    // A null-type array has no buffers at all, and every one of its n rows counts as null.
    if (column.dtype() == DType::NULL_TYPE) {
        fill_array(std::move(data), n, n, out);
        return;
    }
    std::int64_t null_count = 0;
    // validity_of returns the bitmap and sets null_count. An empty bitmap is exported as a null
    // validity pointer, which means no nulls.
    data->validity = detail::validity_of(column, null_count);
    data->buffers.push_back(data->validity.empty() ? nullptr : data->validity.data());
    switch (column.dtype()) {
        case DType::INT64:
        case DType::FLOAT64: data->buffers.push_back(shared_values(*data, column)); break;
        case DType::BOOL:
            // A compact bool column is expanded to one value per row first, the same way compact
            // numbers are.
            data->bits = column.compact() ? detail::arrow_bits(tolvi::detail::dense_values(
                                                std::get<std::vector<bool>>(column.stored_values()), column.null_bits()))
                                          : detail::arrow_bits(std::get<std::vector<bool>>(column.data()));
            data->buffers.push_back(buffer_or_empty(data->bits.data()));
            break;
        default:  // STRING
            // Holding the texts keeps their blocks alive, which matters because the views layout
            // points straight into them.
            data->texts = column.texts();
            switch (layout) {
                case TextLayout::VIEW: lay_out_views(*data, column); break;
                case TextLayout::SMALL: lay_out_offsets(*data, column, data->offsets32); break;
                case TextLayout::LARGE: lay_out_offsets(*data, column, data->offsets64); break;
            }
            break;
    }
    fill_array(std::move(data), n, null_count, out);
}

void check_layouts(const Frame& frame, const std::vector<TextLayout>& layouts) {
    // Layouts are matched to columns by position, so the counts must be equal.
    if (layouts.size() != frame.num_cols()) {
        throw std::invalid_argument("One text layout per column is needed");
    }
}

void check_rectangular(const Frame& frame) {
    const auto rows = frame.num_rows();
    for (const auto& column : frame.columns()) {
        if (column.size() != rows) {
            throw std::invalid_argument("Column '" + column.name() + "' has " + std::to_string(column.size()) +
                                        " rows, but the frame has " + std::to_string(rows) +
                                        "; all columns must have the same length");
        }
    }
}

// --- streams ----------------------------------------------------------------

// A stream of one array, which get_next hands out once.
struct StreamData : LiveExport {
    // The single batch starts out owned here; the first get_next moves it out and any later call
    // finds it released.
    OwnedSchema schema;
    OwnedArray batch;
    std::string error;
};

StreamData& stream_data(ArrowArrayStream* stream) { return *static_cast<StreamData*>(stream->private_data); }

// No exception may cross the C interface: each becomes an errno value and a message.
template <class F>
int guarded(ArrowArrayStream* stream, F f) {
    auto& data = stream_data(stream);
    try {
        f(data);
        // The error is cleared on success so that get_last_error returns null after a successful
        // call.
        data.error.clear();
        return 0;
    } catch (const std::bad_alloc&) {
        data.error = "Out of memory";
        return ENOMEM;
    } catch (const std::exception& e) {
        data.error = e.what();
        return EIO;
    }
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    return guarded(stream, [out](StreamData& data) { copy_schema(*data.schema.get(), out); });
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    return guarded(stream, [out](StreamData& data) {
        if (data.batch.released()) {
            // A released out array tells the consumer that the stream has ended.
            out->release = nullptr;  // the end
        } else {
            move_struct(*data.batch.get(), *out);
        }
    });
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
    const auto& error = stream_data(stream).error;
    // Null means no error is recorded; otherwise the pointer stays valid until the next call on
    // the stream.
    return error.empty() ? nullptr : error.c_str();
}

void stream_release(ArrowArrayStream* stream) {
    std::unique_ptr<StreamData> data(static_cast<StreamData*>(stream->private_data));
    stream->release = nullptr;
}

void fill_stream(std::unique_ptr<StreamData> data, ArrowArrayStream* out) {
    out->get_schema = stream_get_schema;
    out->get_next = stream_get_next;
    out->get_last_error = stream_get_last_error;
    out->release = stream_release;
    out->private_data = data.release();
}

}  // namespace

std::int64_t live_exports() { return live_count.load(std::memory_order_relaxed); }

TextLayout requested_layout(const ArrowSchema& requested) {
    // Only "u" and "U" choose offsets. A missing format or any other format, including "vu", gives
    // views.
    if (requested.format == nullptr) return TextLayout::VIEW;
    const std::string_view format = requested.format;
    if (format == "u") return TextLayout::SMALL;
    if (format == "U") return TextLayout::LARGE;
    return TextLayout::VIEW;
}

TextLayout offsets_layout(const Column& column) {
    // Non-string columns ignore the layout, so SMALL is just a placeholder for them.
    if (column.dtype() != DType::STRING) return TextLayout::SMALL;
    const auto texts = column.stored_texts();  // a compact column's nulls hold no text
    std::uint64_t total = 0;
    for (const std::string_view text : texts->cells()) total += text.size();
    // Example: texts totalling 3 GiB exceed the int32 bound and get LARGE, while 1 GiB stays
    // SMALL.
    return total > kMaxInt32 ? TextLayout::LARGE : TextLayout::SMALL;
}

std::vector<TextLayout> requested_layouts(const Frame& frame, const ArrowSchema* requested) {
    std::vector<TextLayout> layouts(frame.num_cols(), TextLayout::VIEW);
    // A request is followed only when it is a "+s" struct with exactly one child per column;
    // otherwise every column gets views.
    if (requested == nullptr || requested->format == nullptr || std::string_view(requested->format) != "+s" ||
        requested->n_children != static_cast<std::int64_t>(layouts.size())) {
        return layouts;
    }
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        // A null child in the request keeps that column's view layout.
        if (requested->children[i] != nullptr) layouts[i] = requested_layout(*requested->children[i]);
    }
    return layouts;
}

void export_schema(const Column& column, TextLayout layout, ArrowSchema* out) {
    column.assert_type_consistency();
    auto data = std::make_unique<SchemaData>();
    data->format = format_of(column.dtype(), layout);
    data->name = column.name();
    fill_schema(std::move(data), out);
}

void export_array(const Column& column, TextLayout layout, ArrowArray* out) { column_array(column, layout, out); }

void export_stream(const Column& column, TextLayout layout, ArrowArrayStream* out) {
    // If making the schema or the array throws, unique_ptr frees what was made and out is left
    // untouched.
    auto data = std::make_unique<StreamData>();
    export_schema(column, layout, data->schema.get());
    export_array(column, layout, data->batch.get());
    fill_stream(std::move(data), out);
}

void export_schema(const Frame& frame, const std::vector<TextLayout>& layouts, ArrowSchema* out) {
    check_layouts(frame, layouts);
    auto data = std::make_unique<SchemaData>();
    data->format = "+s";
    data->children.resize(frame.num_cols());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        export_schema(frame.column(i), layouts[i], &data->children[i]);
    }
    fill_schema(std::move(data), out);
}

void export_array(const Frame& frame, const std::vector<TextLayout>& layouts, ArrowArray* out) {
    check_layouts(frame, layouts);
    check_rectangular(frame);
    auto data = std::make_unique<ArrayData>();
    // The struct array's only buffer is a null validity, and its null count is 0.
    data->buffers.push_back(nullptr);  // a record batch has no null rows
    data->children.resize(frame.num_cols());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        column_array(frame.column(i), layouts[i], &data->children[i]);
    }
    fill_array(std::move(data), static_cast<std::int64_t>(frame.num_rows()), 0, out);
}

void export_stream(const Frame& frame, const std::vector<TextLayout>& layouts, ArrowArrayStream* out) {
    auto data = std::make_unique<StreamData>();
    export_schema(frame, layouts, data->schema.get());
    export_array(frame, layouts, data->batch.get());
    fill_stream(std::move(data), out);
}

}  // namespace tolvi::arrow
