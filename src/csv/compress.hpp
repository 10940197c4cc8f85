#pragma once
// Compressed output for written CSV files: gzip (zlib) and zstd (libzstd),
// compressed a block at a time as the text is written.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::csv_detail {

class Encoder {
public:
    virtual ~Encoder() = default;
    // Compresses `in`, appending what is ready of the output to `out`.
    virtual void write(std::string_view in, std::string& out) = 0;
    // Ends the compressed data, appending its last bytes to `out`; nothing
    // may be written afterwards.
    virtual void finish(std::string& out) = 0;
};

// An encoder for "gzip" (level 1 to 9, default 6) or "zstd" (level 1 to 19,
// default 3). Throws std::invalid_argument "compression must be 'gzip' or
// 'zstd': " + format, or "compression level out of range: " + level.
std::unique_ptr<Encoder> make_encoder(std::string_view format, std::optional<int> level);

}  // namespace tolvi::csv_detail
