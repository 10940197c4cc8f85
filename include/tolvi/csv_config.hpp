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
    // Data compressed with gzip, zstd, bzip2 or xz, told by its first bytes
    // (not by a file name), is decompressed as it is read.
    bool decompress = false;
};

}  // namespace tolvi
