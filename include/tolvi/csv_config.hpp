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
};

}  // namespace tolvi
