#pragma once
// Options of the CSV reader.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvi {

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
};

}  // namespace tolvi
