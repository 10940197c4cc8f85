// zstd through libzstd's streaming decompression.
#include <zstd.h>

#include <new>

#include "csv/decompress.hpp"

namespace tolvi::csv_detail {
namespace {

// Keeps one ZSTD_DCtx for the whole read. restart resets only the session, so the context's
// allocations and parameters carry over to the next frame.
class ZstdDecoder final : public Decoder {
public:
    explicit ZstdDecoder(const std::string& name) : ctx_(ZSTD_createDCtx()), name_(name) {
        if (ctx_ == nullptr) throw std::bad_alloc();
    }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;
    ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

    bool decode(std::string_view& in, std::span<char>& out) override {
        // Both positions start at 0, so after the call src.pos and dst.pos are the counts taken
        // and given.
        ZSTD_inBuffer src{in.data(), in.size(), 0};
        ZSTD_outBuffer dst{out.data(), out.size(), 0};
        const std::size_t rc = ZSTD_decompressStream(ctx_, &dst, &src);
        // The check comes before the views are moved; a throw leaves them as they were.
        if (ZSTD_isError(rc)) throw_corrupt(Compression::ZSTD, ZSTD_getErrorName(rc), name_);
        in.remove_prefix(src.pos);
        out = out.subspan(dst.pos);
        // 0: a frame ended and everything it holds was handed over.
        return rc == 0;
    }

    // Needed before the next frame is decoded after a frame has ended.
    void restart() override { ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only); }

private:
    ZSTD_DCtx* ctx_;
    std::string name_;
};

}  // namespace

std::unique_ptr<Decoder> make_zstd_decoder(const std::string& name) { return std::make_unique<ZstdDecoder>(name); }

}  // namespace tolvi::csv_detail
