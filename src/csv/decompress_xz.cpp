// xz through liblzma's stream decoder, which checks the stream's integrity check.
#include <lzma.h>

#include <cstdint>
#include <new>
#include <string>

#include "csv/decompress.hpp"

namespace tolvi::csv_detail {
namespace {

// Owns one lzma_stream. liblzma has no reset for a finished stream decoder, so restart and the
// destructor call lzma_end to free the coder's memory. restart then sets the struct back to
// LZMA_STREAM_INIT, which liblzma requires before a new decoder is set up.
class XzDecoder final : public Decoder {
public:
    explicit XzDecoder(const std::string& name) : name_(name) { start(); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;
    ~XzDecoder() override { lzma_end(&xz_); }

    bool decode(std::string_view& in, std::span<char>& out) override {
        // liblzma's counts are size_t, so the whole views are offered and nothing is clamped.
        xz_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        xz_.avail_in = in.size();
        xz_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        xz_.avail_out = out.size();
        const lzma_ret rc = lzma_code(&xz_, LZMA_RUN);
        // in.size() is still the size offered here, so the difference is the bytes taken: 4096
        // offered with 96 left moves `in` 4000 on; `out` moves the same way.
        in.remove_prefix(in.size() - xz_.avail_in);
        out = out.subspan(out.size() - xz_.avail_out);
        if (rc == LZMA_STREAM_END) return true;
        // LZMA_BUF_ERROR comes when successive calls can make no progress. It is passed on as a
        // plain false, and the caller's loop tells truncated data from a stuck decoder.
        if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) return false;  // LZMA_BUF_ERROR: no progress possible yet
        if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
        throw_corrupt(Compression::XZ, reason(rc), name_);
    }

    void restart() override {
        lzma_end(&xz_);
        xz_ = LZMA_STREAM_INIT;
        start();
    }

private:
    void start() {
        // UINT64_MAX sets no memory limit. Flags 0 leave out LZMA_CONCATENATED, so each stream
        // reports LZMA_STREAM_END and the next one is reached through restart.
        if (lzma_stream_decoder(&xz_, UINT64_MAX, 0) != LZMA_OK) throw std::bad_alloc();
    }

    // Maps liblzma's codes to the detail text of the corrupt-data error; any other code shows its
    // number.
    static std::string reason(lzma_ret rc) {
        switch (rc) {
            case LZMA_FORMAT_ERROR: return "no xz stream starts here";
            case LZMA_DATA_ERROR: return "the data is damaged";
            case LZMA_OPTIONS_ERROR: return "unsupported options";
            case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
            default: return "error " + std::to_string(static_cast<int>(rc));
        }
    }

    lzma_stream xz_ = LZMA_STREAM_INIT;
    std::string name_;
};

}  // namespace

std::unique_ptr<Decoder> make_xz_decoder(const std::string& name) { return std::make_unique<XzDecoder>(name); }

}  // namespace tolvi::csv_detail
