#pragma once
// The CSV text of cells: a block of a frame's rows formatted into a byte
// buffer, one field per cell. A field is quoted when it holds the delimiter,
// a double quote, CR or LF, with its quotes doubled; null is the empty field;
// numbers are written as value_to_text writes them, bools as true/false.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tolvi/frame.hpp"

namespace tolvi::csv_detail {

// A growing run of bytes written through a pointer: no zero fill, no check
// per byte. Callers ask for room, write, then say where they ended.
class ByteBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

    // Where to write at least n more bytes.
    char* room(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void commit(char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void append(std::string_view text);

private:
    void grow(std::size_t n);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What decides the quoting of fields for one delimiter.
class FieldQuoting {
public:
    explicit FieldQuoting(char delimiter);

    char delimiter() const { return delimiter_; }
    // Whether the text of a number or a bool can hold the delimiter: only
    // then do such fields need the check.
    bool numbers_need_check() const { return numbers_need_check_; }
    // Whether the text holds the delimiter, a double quote, CR or LF.
    bool needs_quotes(std::string_view text) const;

private:
    char delimiter_;
    bool numbers_need_check_;
};

// Writes the field of a text (quoted as needed) at `out`, which has room for
// 2 * text.size() + 2 bytes; returns the end.
char* write_text_field(std::string_view text, const FieldQuoting& quoting, char* out);

// The columns of a frame as the formatter reads them, taken once on the
// calling thread (a compact column's row-to-value index, a packed copy of
// plain strings) and shared read-only by the threads that format blocks.
class FrameFields {
public:
    FrameFields(const Frame& frame, char delimiter);

    std::size_t rows() const { return rows_; }
    // Bytes a row takes about, to size the blocks.
    std::size_t row_bytes_estimate() const;

    // Appends the records of rows [first, last) to `out`, each ending in LF.
    void write_rows(std::size_t first, std::size_t last, ByteBuffer& out) const;

    // One column's storage as the formatter reads it.
    struct Source {
        DType type = DType::NULL_TYPE;
        const Bitmap::Word* null_words = nullptr;  // the null flags, 64 rows to a word
        bool compact = false;  // values of the non-null rows only
        const std::int64_t* ints = nullptr;
        const double* doubles = nullptr;
        const std::vector<bool>* bools = nullptr;
        std::shared_ptr<const TextCells> texts;
        const std::string_view* views = nullptr;  // the texts' views, one per stored value
        const Column* column = nullptr;  // for the value index of a compact column
    };

private:
    std::vector<Column> kept_;  // copies that keep the storage read alive
    std::vector<Source> columns_;
    FieldQuoting quoting_;
    std::size_t rows_ = 0;
};

}  // namespace tolvi::csv_detail
