#include "csv/decompress.hpp"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "tolvi/errors.hpp"

namespace tolvi::csv_detail {
namespace {

// Compressed bytes pulled at a time: small enough that a read of the first
// records (a schema scan) decodes little more than it needs.
constexpr std::size_t kPullSize = std::size_t{128} << 10;

bool starts_with(std::string_view head, std::string_view magic) { return head.substr(0, magic.size()) == magic; }

std::string named(std::string message, const std::string& name) {
    if (!name.empty()) message += ": " + name;
    return message;
}

// A failure of the compressed data (or of reading it) of the file `name`, if any.
[[noreturn]] void throw_read_error(const std::string& message, const std::string& name, int system_error = 0) {
    ErrorPlace place;
    if (!name.empty()) place.path = name;
    place.system_error = system_error;
    throw Error<std::runtime_error>(ErrorKind::FILE_READ, named(message, name), std::move(place));
}

std::unique_ptr<Decoder> make_decoder(Compression format, const std::string& name) {
    switch (format) {
        case Compression::GZIP: return make_gzip_decoder(name);
        case Compression::ZSTD: return make_zstd_decoder(name);
        case Compression::BZIP2: return make_bzip2_decoder(name);
        case Compression::XZ: return make_xz_decoder(name);
        case Compression::NONE: break;
    }
    throw std::logic_error("no decoder for uncompressed data");
}

}  // namespace

Compression detect_compression(std::string_view head) {
    using namespace std::string_view_literals;
    // gzip: its two bytes and the one method it has (deflate).
    if (starts_with(head, "\x1F\x8B\x08"sv)) return Compression::GZIP;
    // zstd: a frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
    if (starts_with(head, "\x28\xB5\x2F\xFD"sv)) return Compression::ZSTD;
    if (head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xF0) == 0x50 && head.substr(1, 3) == "\x2A\x4D\x18"sv)
        return Compression::ZSTD;
    if (starts_with(head, "\xFD" "7zXZ\x00"sv)) return Compression::XZ;
    // bzip2: "BZh", the block size digit, then a block's or the end's magic
    // number, so that a text that merely starts with "BZh9" stays text.
    if (head.size() >= 10 && starts_with(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9' &&
        (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv || head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv))
        return Compression::BZIP2;
    return Compression::NONE;
}

const char* compression_name(Compression format) {
    switch (format) {
        case Compression::GZIP: return "gzip";
        case Compression::ZSTD: return "zstd";
        case Compression::BZIP2: return "bzip2";
        case Compression::XZ: return "xz";
        case Compression::NONE: break;
    }
    return "none";
}

void throw_corrupt(Compression format, const std::string& detail, const std::string& name) {
    throw_read_error(std::string("Corrupt ") + compression_name(format) + " data (" + detail + ")", name);
}

DecompressedStream::DecompressedStream(Compression format, std::string name, Pull pull, std::string_view first)
    : format_(format), name_(std::move(name)), decoder_(make_decoder(format, name_)), pull_(std::move(pull)) {
    raw_.assign(first.begin(), first.end());
    pending_ = std::string_view(raw_.data(), raw_.size());
}

DecompressedStream::DecompressedStream(Compression format, std::string name, std::string_view all)
    : format_(format), name_(std::move(name)), decoder_(make_decoder(format, name_)), pending_(all), raw_end_(true) {}

void DecompressedStream::refill() {
    // A pipe gives what it has; decoding need not wait for a full block.
    raw_.resize(kPullSize);
    const std::ptrdiff_t n = pull_(raw_.data(), raw_.size());
    if (n < 0) throw_read_error("Cannot read file", name_, errno);
    if (n == 0) raw_end_ = true;
    pending_ = std::string_view(raw_.data(), static_cast<std::size_t>(n));
}

std::size_t DecompressedStream::read(char* to, std::size_t n) {
    std::span<char> out(to, n);
    while (!out.empty() && !done_) {
        if (pending_.empty() && !raw_end_) refill();
        if (between_) {
            // A stream has ended and its output was handed over: the data may end here.
            if (pending_.empty()) {
                if (!raw_end_) continue;
                done_ = true;
                break;
            }
            decoder_->restart();
            between_ = false;
        }
        const std::size_t in_before = pending_.size();
        const std::size_t out_before = out.size();
        const bool ended = decoder_->decode(pending_, out);
        consumed_ += in_before - pending_.size();
        if (ended) {
            between_ = true;
            continue;
        }
        if (pending_.size() == in_before && out.size() == out_before) {
            // Nothing taken and nothing given: the decoder waits for bytes.
            if (!pending_.empty()) throw_corrupt(format_, "the decoder is stuck", name_);
            if (raw_end_)
                throw_read_error(std::string("Truncated ") + compression_name(format_) + " data", name_);
        }
    }
    return n - out.size();
}

}  // namespace tolvi::csv_detail
