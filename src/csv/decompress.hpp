#pragma once
// Compressed input: the formats told apart by their first bytes, and their
// data decompressed as it is read, a block at a time, without a temporary
// file. Each format's library sits behind the Decoder interface in a file of
// its own (decompress_gzip.cpp, decompress_zstd.cpp, decompress_bzip2.cpp,
// decompress_xz.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::csv_detail {

enum class Compression { NONE, GZIP, ZSTD, BZIP2, XZ };

// The bytes it takes to tell the formats apart.
inline constexpr std::size_t kMagicSize = 10;

// The format whose magic bytes start `head`; NONE when none does.
Compression detect_compression(std::string_view head);

// "gzip", "zstd", "bzip2", "xz" ("none" for NONE).
const char* compression_name(Compression format);

// One format's decoder. Each call decodes what it can of `in` into `out`,
// moving both past the bytes taken and given. True when a whole compressed
// stream (a gzip member, a zstd frame, a bzip2 or xz stream) has ended with
// the bytes taken. A decoder may hold decoded bytes back when `out` is full;
// a call with an empty `in` then hands them over. Throws std::runtime_error
// "Corrupt <format> data (<detail>)" + ": " + name for data it cannot decode.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual bool decode(std::string_view& in, std::span<char>& out) = 0;
    // Starts over for the next stream, when streams follow one another.
    virtual void restart() = 0;
};

std::unique_ptr<Decoder> make_gzip_decoder(const std::string& name);
std::unique_ptr<Decoder> make_zstd_decoder(const std::string& name);
std::unique_ptr<Decoder> make_bzip2_decoder(const std::string& name);
std::unique_ptr<Decoder> make_xz_decoder(const std::string& name);

// The std::runtime_error a decoder throws: "Corrupt gzip data (detail)",
// followed by ": " + name when the data has a name.
[[noreturn]] void throw_corrupt(Compression format, const std::string& detail, const std::string& name);

// The decompressed bytes of compressed data, read as they are asked for.
// Streams that follow one another (concatenated gzip members, say) are read
// as one. Data that ends inside a stream throws std::runtime_error
// "Truncated <format> data" + ": " + name, so that a cut file never reads as
// a shorter one; bytes after a stream that begin no stream of the format are
// corrupt data.
class DecompressedStream {
public:
    // Compressed bytes come from `pull` (the count read, 0 at the end, -1 on
    // an error), after `first`, the bytes read before the format was known.
    using Pull = std::function<std::ptrdiff_t(char* to, std::size_t n)>;
    DecompressedStream(Compression format, std::string name, Pull pull, std::string_view first);
    // All the compressed bytes in memory; they must outlive the stream.
    DecompressedStream(Compression format, std::string name, std::string_view all);

    // Up to `n` decompressed bytes into `to`; the count, 0 only at the end.
    // Throws std::runtime_error "Cannot read file: " + name when `pull` fails.
    std::size_t read(char* to, std::size_t n);

    Compression format() const { return format_; }
    // Compressed bytes decoded so far.
    std::uint64_t consumed() const { return consumed_; }

private:
    void refill();

    Compression format_;
    std::string name_;
    std::unique_ptr<Decoder> decoder_;
    Pull pull_;
    std::vector<char> raw_;      // compressed bytes pulled
    std::string_view pending_;   // those not yet decoded
    bool raw_end_ = false;       // nothing more to pull
    bool between_ = false;       // a stream has just ended: the data may end here
    bool done_ = false;
    std::uint64_t consumed_ = 0;
};

}  // namespace tolvi::csv_detail
