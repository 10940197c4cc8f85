/*
 * Compresses written CSV text through zlib's deflate with a gzip wrapper, or through libzstd's
 * streaming compressor. make_encoder checks the format name and level and returns an Encoder;
 * callers pass text to write as it arrives, then call finish once to end the stream. Both encoders
 * append to the caller's string: they grow it by kOutStep, let the library fill that space, then
 * shrink it back to what was produced.
 */
#include "csv/compress.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace tolvi::csv_detail {
namespace {

// Output grown per step while an encoder has more to give.
constexpr std::size_t kOutStep = std::size_t{64} << 10;

class GzipEncoder final : public Encoder {
public:
    explicit GzipEncoder(int level) {
        // 16 + 15: a gzip wrapper around the largest window; 8: zlib's default memory level.
        if (deflateInit2(&z_, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    GzipEncoder(const GzipEncoder&) = delete;
    GzipEncoder& operator=(const GzipEncoder&) = delete;
    ~GzipEncoder() override { deflateEnd(&z_); }

    void write(std::string_view in, std::string& out) override {
        while (!in.empty()) {
            // zlib counts input in a uInt, so longer views go in slices: with a 32-bit uInt, 5 GiB
            // goes as UINT_MAX bytes, then 1073741825.
            const uInt n = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
            run(in.substr(0, n), Z_NO_FLUSH, out);
            in.remove_prefix(n);
        }
    }

    void finish(std::string& out) override { run({}, Z_FINISH, out); }

private:
    void run(std::string_view in, int flush, std::string& out) {
        // zlib's next_in is not const, but deflate only reads through it.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        for (;;) {
            const std::size_t at = out.size();
            out.resize(at + kOutStep);
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            z_.avail_out = static_cast<uInt>(kOutStep);
            const int rc = deflate(&z_, flush);
            out.resize(out.size() - z_.avail_out);
            // Z_STREAM_END comes only under Z_FINISH, once the gzip trailer is out.
            if (rc == Z_STREAM_END) return;
            // Z_BUF_ERROR only means no progress was possible on this call, so the loop retries
            // with fresh room instead of failing.
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("gzip compression failed");
            // Done when the input is taken and the output had room to spare.
            if (z_.avail_in == 0 && z_.avail_out != 0 && flush == Z_NO_FLUSH) return;
        }
    }

    // Zero-initialised, so zalloc and zfree are null and zlib uses its default allocator.
    z_stream z_{};
};

class ZstdEncoder final : public Encoder {
public:
    explicit ZstdEncoder(int level) : ctx_(ZSTD_createCCtx()) {
        if (ctx_ == nullptr) throw std::bad_alloc();
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, level);
        // Adds a content checksum to the end of the frame.
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, 1);
    }
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;
    ~ZstdEncoder() override { ZSTD_freeCCtx(ctx_); }

    void write(std::string_view in, std::string& out) override { run(in, ZSTD_e_continue, out); }
    void finish(std::string& out) override { run({}, ZSTD_e_end, out); }

private:
    void run(std::string_view in, ZSTD_EndDirective mode, std::string& out) {
        ZSTD_inBuffer src{in.data(), in.size(), 0};
        for (;;) {
            const std::size_t at = out.size();
            out.resize(at + kOutStep);
            ZSTD_outBuffer dst{out.data() + at, kOutStep, 0};
            const std::size_t left = ZSTD_compressStream2(ctx_, &dst, &src, mode);
            out.resize(at + dst.pos);
            if (ZSTD_isError(left)) throw std::runtime_error(std::string("zstd compression failed: ") + ZSTD_getErrorName(left));
            // Under ZSTD_e_end, `left` counts bytes still to flush, and zero means the frame is
            // complete; under continue, the call is done once all input is taken, even if some
            // output is still held inside the context.
            if (mode == ZSTD_e_end ? left == 0 : src.pos == src.size) return;
        }
    }

    ZSTD_CCtx* ctx_;
};

}  // namespace

std::unique_ptr<Encoder> make_encoder(std::string_view format, std::optional<int> level) {
    if (format == "gzip") {
        const int l = level.value_or(6);
        if (l < 1 || l > 9) throw std::invalid_argument("compression level out of range: " + std::to_string(l));
        return std::make_unique<GzipEncoder>(l);
    }
    if (format == "zstd") {
        const int l = level.value_or(3);
        if (l < 1 || l > ZSTD_maxCLevel()) throw std::invalid_argument("compression level out of range: " + std::to_string(l));
        return std::make_unique<ZstdEncoder>(l);
    }
    // Any other name, including an empty one, is rejected.
    throw std::invalid_argument("compression must be 'gzip' or 'zstd': " + std::string(format));
}

}  // namespace tolvi::csv_detail
