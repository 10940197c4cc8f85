#pragma once
// Writing a frame as CSV text: UTF-8 as stored (bytes that are not UTF-8 are
// kept), LF line ends, a header record of the column names, optionally
// compressed. The text reads back through CsvReader as the same frame, within
// what CSV can say (an empty text reads back as null, a column without values
// as a string column).

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tolvi/frame.hpp"

namespace tolvi {

struct CsvWriteOptions {
    // One ASCII byte other than a double quote, CR or LF.
    char delimiter = ',';
    // "gzip", "zstd", or empty for none.
    std::string compression;
    // gzip 1-9 (default 6), zstd 1-19 (default 3); only with a compression.
    std::optional<int> compression_level;
};

// The header names cannot be written so that the reader reads them back as
// they are; nothing has been written.
class HeaderRefused : public std::invalid_argument {
public:
    enum class Reason {
        EMPTY_NAME,     // the reader refuses an empty column name
        REPEATED_NAME,  // a name occurs twice: name() is the first repeated one
        OTHER,          // detail() says why
    };
    HeaderRefused(Reason reason, std::string name, std::string detail);

    Reason reason() const { return reason_; }
    const std::string& name() const { return name_; }
    const std::string& detail() const { return detail_; }

private:
    Reason reason_;
    std::string name_;
    std::string detail_;
};

// Receives the written bytes a block at a time, in order.
using ByteSink = std::function<void(std::string_view)>;

class CsvWriter {
public:
    // Throws std::invalid_argument for a delimiter that cannot be written, an
    // unknown compression, a level out of range or a level without compression.
    explicit CsvWriter(CsvWriteOptions options);

    const CsvWriteOptions& options() const { return options_; }

    // Writes the frame to `sink`. Everything that can be refused (columns of
    // different lengths, a header the reader would not read back) is refused
    // before the first byte goes out. A frame without columns writes nothing
    // (compressed: an empty compressed stream). Cells are formatted on the
    // run scope's threads (core/run_control.hpp), a block of rows at a time,
    // and handed to the sink on the calling thread; a stop throws Interrupted.
    void write(const Frame& frame, const ByteSink& sink) const;

    // Writes to a file, created or truncated only once the frame has passed
    // the checks above. Failing to open or write throws std::system_error
    // with the errno.
    void write_file(const Frame& frame, const std::string& path) const;

    // The header record (with its line end) that the reader reads back as
    // exactly these names: each name as a cell would be written, quoted
    // where the reader would otherwise change it (a byte order mark starting
    // the file). Throws HeaderRefused.
    static std::string header_record(const std::vector<std::string>& names, char delimiter);

private:
    // Throws what write() refuses up front; returns the header record.
    std::string prepare(const Frame& frame) const;
    void write_prepared(const Frame& frame, const std::string& header, const ByteSink& sink) const;

    CsvWriteOptions options_;
};

}  // namespace tolvi
