// gzip through zlib's inflate, which checks each member's CRC and length.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "csv/decompress.hpp"

namespace tolvi::csv_detail {
namespace {

// Owns one z_stream, inited once; restart uses inflateReset, which keeps the allocated window and
// the 16 + MAX_WBITS setting, so the next member must again start with a gzip header.
class GzipDecoder final : public Decoder {
public:
    explicit GzipDecoder(const std::string& name) : name_(name) {
        // 16 + 15: the gzip wrapper alone, with the largest window.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;
    ~GzipDecoder() override { inflateEnd(&z_); }

    bool decode(std::string_view& in, std::span<char>& out) override {
        // zlib counts are uInt, so a larger view is offered in part; the rest waits for the next
        // call.
        const uInt in_n = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        const uInt out_n = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = in_n;
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = out_n;
        // With Z_NO_FLUSH, output that does not fit in `out` stays inside zlib and comes out on a
        // later call, even one with an empty `in`.
        const int rc = inflate(&z_, Z_NO_FLUSH);
        in.remove_prefix(in_n - z_.avail_in);
        out = out.subspan(out_n - z_.avail_out);
        // Returned once a member's trailer has been checked; bytes after it stay in `in` for the
        // next member.
        if (rc == Z_STREAM_END) return true;
        if (rc == Z_OK || rc == Z_BUF_ERROR) return false;  // Z_BUF_ERROR: no progress possible yet
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        // zlib's own message is the detail when it sets one; Z_DATA_ERROR and Z_STREAM_ERROR land
        // here.
        throw_corrupt(Compression::GZIP, z_.msg != nullptr ? z_.msg : "inflate failed", name_);
    }

    void restart() override { inflateReset(&z_); }

private:
    z_stream z_{};
    std::string name_;
};

}  // namespace

std::unique_ptr<Decoder> make_gzip_decoder(const std::string& name) { return std::make_unique<GzipDecoder>(name); }

}  // namespace tolvi::csv_detail
