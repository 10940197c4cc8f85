#pragma once
// Frames and columns in and out of the Arrow C data interface.
//
// Export shares memory wherever the layouts agree: int64 and float64 values
// and the bytes of packed texts are handed out as they are, kept alive by the
// export itself (a copy-on-write share of the column's storage), so the
// consumer may keep them for as long as it likes while the frame goes on,
// grows or dies. Growing a column after an export makes that column copy its
// storage first; the export is never changed. A column with a live writable
// NumPy view is exported from a copy of its values, since Arrow memory must
// not change.

#include <cstdint>
#include <vector>

#include "tolvi/arrow_c_abi.hpp"
#include "tolvi/column.hpp"
#include "tolvi/frame.hpp"

namespace tolvi::arrow {

// How a STRING column is laid out in Arrow.
enum class TextLayout {
    VIEW,   // "vu": 16-byte views, inline up to 12 bytes, else into the shared text blocks
    SMALL,  // "u": 32-bit offsets and one copied data buffer
    LARGE,  // "U": 64-bit offsets and one copied data buffer
};

// The layout a consumer asks for with the format of a requested schema:
// "u" or "U" pick those, anything else keeps the view layout.
TextLayout requested_layout(const ArrowSchema& requested);

// One layout per column of `frame`: the requested schema's children are
// matched by position ("+s" with as many children as the frame has
// columns); without a usable request every column keeps the view layout.
std::vector<TextLayout> requested_layouts(const Frame& frame, const ArrowSchema* requested);

// The offsets layout that holds a STRING column's texts: SMALL while they
// total at most 2^31 - 1 bytes, LARGE past that (what a consumer that cannot
// take views should ask for).
TextLayout offsets_layout(const Column& column);

// Each fills a fresh struct, which the caller then owns. Throws (and fills
// nothing) when the data cannot be laid out: std::invalid_argument for a
// frame whose columns differ in length, std::length_error for texts too long
// for the layout.
void export_schema(const Column& column, TextLayout layout, ArrowSchema* out);
void export_array(const Column& column, TextLayout layout, ArrowArray* out);
void export_stream(const Column& column, TextLayout layout, ArrowArrayStream* out);

// A frame is a struct ("+s") whose children are its columns, in order; the
// stream holds one record batch of all rows.
void export_schema(const Frame& frame, const std::vector<TextLayout>& layouts, ArrowSchema* out);
void export_array(const Frame& frame, const std::vector<TextLayout>& layouts, ArrowArray* out);
void export_stream(const Frame& frame, const std::vector<TextLayout>& layouts, ArrowArrayStream* out);

// Exported structs (schemas, arrays, streams) whose release has not run yet.
std::int64_t live_exports();

// Import takes the structs over (they are released when the call returns,
// also when it throws). A struct array (a record batch) gives one column per
// child; any other array gives a frame of one column named by the schema.
// Batches of a stream are joined. Texts point into the Arrow buffers, which
// the columns keep alive; int64 and double values are adopted the same way
// when a column has no nulls and comes in one batch, else copied (a column
// more than half null keeps only its non-null values, as the reader's do;
// export lays those out one per row again). Failures
// throw std::invalid_argument with the column's name (unsupported or nested
// types, uint64 values beyond the int64 range, malformed arrays) or
// std::runtime_error (the stream's error).
Frame import_array(ArrowSchema& schema, ArrowArray& array);
Frame import_stream(ArrowArrayStream& stream);

}  // namespace tolvi::arrow
