// bzip2 through libbz2, which checks each block's CRC and the stream's.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "csv/decompress.hpp"

namespace tolvi::csv_detail {
namespace {

// Owns one bz_stream for the whole read; each decode call points it at the caller's views and then
// moves them past what libbz2 took and gave. libbz2 has no reset, so restart ends the stream and
// inits it again. Copying is deleted because two copies would both end the same bz_stream state.
class Bzip2Decoder final : public Decoder {
public:
    explicit Bzip2Decoder(const std::string& name) : name_(name) { start(); }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&bz_); }

    bool decode(std::string_view& in, std::span<char>& out) override {
        // bz_stream counts are unsigned int, so a larger view is offered in part; the rest stays
        // in `in` for the caller's next call.
        const unsigned in_n = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT_MAX));
        const unsigned out_n = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
        // libbz2 declares next_in as non-const char*, though decompression only reads through it.
        bz_.next_in = const_cast<char*>(in.data());
        bz_.avail_in = in_n;
        bz_.next_out = out.data();
        bz_.avail_out = out_n;
        const int rc = BZ2_bzDecompress(&bz_);
        // Bytes taken are those offered less those left: 1000 offered with 200 left moves `in` 800
        // bytes on.
        in.remove_prefix(in_n - bz_.avail_in);
        out = out.subspan(out_n - bz_.avail_out);
        if (rc == BZ_STREAM_END) return true;
        if (rc == BZ_OK) return false;
        if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
        // Any other code becomes the corrupt-data error; BZ_DATA_ERROR_MAGIC is how bytes after a
        // stream that start no bzip2 stream show up.
        throw_corrupt(Compression::BZIP2, reason(rc), name_);
    }

    void restart() override {
        BZ2_bzDecompressEnd(&bz_);
        // BZ2_bzDecompressInit needs a zeroed struct: null allocator fields select libbz2's
        // default allocator.
        bz_ = bz_stream{};
        start();
    }

private:
    void start() {
        // Verbosity 0 and small 0, the faster decoding mode; a failed init is reported as out of
        // memory.
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }

    static std::string reason(int rc) {
        switch (rc) {
            case BZ_DATA_ERROR: return "a block fails its check";
            case BZ_DATA_ERROR_MAGIC: return "no bzip2 stream starts here";
            default: return "error " + std::to_string(rc);
        }
    }

    bz_stream bz_{};
    std::string name_;
};

}  // namespace

std::unique_ptr<Decoder> make_bzip2_decoder(const std::string& name) { return std::make_unique<Bzip2Decoder>(name); }

}  // namespace tolvi::csv_detail
