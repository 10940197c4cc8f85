#pragma once
// Options of the CSV reader. Every default keeps the reader's long-standing
// behaviour: types inferred, numbers read as the C library reads them, only
// the empty text null, '.' as the decimal mark, extra fields dropped, an
// empty header name an error.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tolvi/types.hpp"

namespace tolvi {

// What a record with more fields than the header (or, without a header, the
// first row) gets.
enum class ExtraFields {
    DROP,   // its extra fields are dropped
    ERROR,  // the read fails, naming the record's line
    WARN,   // dropped, and the read's notes count such records
};

// What an empty or blank header name gets.
enum class EmptyNames {
    ERROR,   // the read fails
    NUMBER,  // the name becomes column_<position>, made unique
};

// A column of the file: its header name, or its 0-based position.
using ColumnKey = std::variant<std::size_t, std::string>;

struct CsvConfig {
    char delimiter = ',';
    bool has_header = true;
    std::optional<std::vector<std::string>> usecols;  // columns to keep, in the order wanted
    std::optional<std::size_t> nrows;                 // most non-blank data records to read
    std::string encoding = "utf-8";                   // carried only; bytes pass through unchanged
    bool trim_headers = true;
    // Threads that read the records: 1 reads them on the calling thread and
    // starts none. More read an input of several chunks (a few MiB each) in
    // pieces; the frame is the same. A read of nrows, or of a pipe, takes one.
    // The read runs with this many threads as its run's budget; 0 is refused.
    unsigned threads = 1;
    // The encoding of the file's bytes, by a name Python knows it by ("utf-8",
    // "utf-8-sig", "latin-1", "cp1252", "utf-16", "utf-16-le", "utf-16-be");
    // the others are decoded to UTF-8 as they are read. Empty: the bytes are
    // taken as they are.
    std::string source_encoding;
    // Check that UTF-8 bytes (the file's, or those of an empty or UTF-8
    // source_encoding) are valid; other encodings are always checked as they
    // are decoded.
    bool validate_utf8 = false;
    // An invalid sequence: "strict" fails the read (std::range_error naming
    // the line, the column and the byte offset), "replace" puts U+FFFD in its place.
    std::string encoding_errors = "strict";
    // Columns whose type is given rather than inferred: every text of such a
    // column must read whole as that type (STRING keeps every text as it is).
    std::map<ColumnKey, DType> dtypes;
    // The type of every column that dtypes does not name; absent: inferred.
    std::optional<DType> default_dtype;
    // Texts read as null besides the empty one, compared exactly after unquoting.
    std::vector<std::string> null_values;
    char decimal = '.';  // the decimal mark of float texts: '.' or ','
    ExtraFields extra_fields = ExtraFields::DROP;
    EmptyNames empty_names = EmptyNames::ERROR;
    Numbers numbers = Numbers::C;
    // Data compressed with gzip, zstd, bzip2 or xz, told by its first bytes
    // (not by a file name), is decompressed as it is read.
    bool decompress = false;
    // A usecols name the header lacks fails the read before any data record
    // is read (without a header: once the first row has named the columns);
    // false: after the whole file was read.
    bool columns_first = false;
};

}  // namespace tolvi
