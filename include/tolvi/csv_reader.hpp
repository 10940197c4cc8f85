#pragma once
// Reads CSV files into typed frames and previews their schema.
//
// The grammar: one delimiter byte; outside a quoted field LF, CR LF and a lone
// CR end a line, and an empty data line is skipped. A double quote that is the first
// byte of a field opens a quoted section, in which a doubled quote stands for
// one quote, a lone quote closes the section and line-end bytes are kept; any
// other double quote is an ordinary byte. Bytes after the closing quote, up to
// the next delimiter, belong to the field as they are. A UTF-8 byte order mark
// is dropped from the header record only. The empty text is null, and so
// is every text of CsvConfig.null_values.
//
// Options (csv_config.hpp) that are wrong in themselves, a text that does
// not read whole as its column's given type ("Column 'zip' line 7: cannot
// read \"12-34\" as int64") and a record with more fields than the header
// under ExtraFields::ERROR ("Line 4 has 4 fields, the header has 3") are
// std::invalid_argument. Line numbers count physical lines from 1: LF, CR LF
// and a lone CR each end one, inside quoted fields too.
//
// Every other failure is a std::runtime_error, among them "CSV record at line N is
// longer than 1 GiB" for a record past that size (or one that never ends, from
// a device or a pipe) and "file changed while reading: " + path for a file
// cut short while it is read; with `decompress`, "Truncated gzip data: " +
// path for compressed data that ends too soon and "Corrupt gzip data (what):
// " + path for data that does not decode (gzip, zstd, bzip2 or xz; no ": " +
// path for bytes in memory); except that a path holding a NUL byte, which
// names no file, is a std::invalid_argument "embedded null byte".
//
// The failures of the file's contents and of opening and reading it are
// thrown as tolvi::Error<Std> (errors.hpp), which also carry their kind and
// where they are (path, line, column, text). Of two faults in a file, the
// first in file order is thrown, whatever the threads and whichever stage
// finds it. UNTERMINATED_QUOTE counts as a fault at the end of the input
// (only there is the field known never to close), so a fault inside the
// open field comes first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvi/csv_config.hpp"
#include "tolvi/frame.hpp"
#include "tolvi/types.hpp"

namespace tolvi {

// What a read noticed without failing, for the caller to pass on.
struct ReadNotes {
    // Records whose extra fields were dropped under ExtraFields::WARN, and
    // the line of the first of them.
    std::size_t long_records = 0;
    std::uint64_t first_long_line = 0;
};

class CsvReader {
public:
    explicit CsvReader(const CsvConfig& config) : config_(config) {}

    const CsvConfig& config() const { return config_; }

    // Splits one logical record into its field texts (a CR outside quotes is dropped).
    std::vector<std::string> parse_line(const std::string& line) const;

    // Reads a whole file (or its first nrows records) into a frame, one type
    // per column inferred from all of its texts.
    Frame read(const std::string& path) const;
    Frame read(const std::string& path, ReadNotes& notes) const;

    // Column names and type names from the header and the first 100 data
    // records; a column named in dtypes reports its given type, after its
    // texts in those records were checked against it. Of extra_fields only
    // ERROR applies (to those records); the notes of WARN are for reads.
    std::vector<std::pair<std::string, std::string>> scan_schema(const std::string& path) const;

    // The same for CSV bytes already in memory, read where they are. With
    // `decompress`, compressed bytes are decompressed first.
    Frame read_bytes(std::string_view data) const;
    Frame read_bytes(std::string_view data, ReadNotes& notes) const;
    std::vector<std::pair<std::string, std::string>> scan_schema_bytes(std::string_view data) const;

    // The type a single text suggests: BOOL for true/false in any case, INT64
    // for what strtoll reads whole and in range, FLOAT64 for what strtod reads
    // whole, STRING otherwise, NULL_TYPE for the empty text.
    static DType infer_type(const std::string& text);
    // The narrowest type that holds both.
    static DType promote_type(DType a, DType b);
    // A text as a cell of the given type, as std::stoll / std::stod read it;
    // null when it does not convert.
    static CellValue parse_value(const std::string& text, DType dtype);

private:
    CsvConfig config_;
};

}  // namespace tolvi
