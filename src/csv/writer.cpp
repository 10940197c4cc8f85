// Writing a frame: checks first, then blocks of rows formatted on the run's
// threads and handed on in row order, compressed when asked, to a sink or a file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/message_text.hpp"
#include "core/parallel.hpp"
#include "core/run_control.hpp"
#include "csv/compress.hpp"
#include "csv/write_fields.hpp"
#include "tolvi/csv_writer.hpp"

namespace tolvi {
namespace {

// Bytes of text a block of rows aims at: large enough that handing a block on
// costs little, small enough that a few blocks in flight take little memory.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kMinBlockRows = 64;
constexpr std::size_t kMaxBlockRows = std::size_t{1} << 16;

// A file opened for writing, closed at the end of its life.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : path_(path) {
        do {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd_ < 0 && errno == EINTR && (detail::check_now(), true));
        if (fd_ < 0) fail("Cannot open file for writing: ");
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                // A signal broke the call off: it may be Ctrl-C.
                if (errno == EINTR) {
                    detail::check_now();
                    continue;
                }
                fail("Cannot write file: ");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) fail("Cannot write file: ");
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::system_error(errno, std::generic_category(), what + detail::message_text(path_));
    }

    std::string path_;
    int fd_ = -1;
};

// The sink of the text, through the encoder when there is one.
class Output {
public:
    Output(const ByteSink& sink, std::unique_ptr<csv_detail::Encoder> encoder)
        : sink_(sink), encoder_(std::move(encoder)) {}

    void put(std::string_view text) {
        if (text.empty()) return;
        if (!encoder_) {
            sink_(text);
            return;
        }
        packed_.clear();
        encoder_->write(text, packed_);
        if (!packed_.empty()) sink_(packed_);
    }

    void finish() {
        if (!encoder_) return;
        packed_.clear();
        encoder_->finish(packed_);
        if (!packed_.empty()) sink_(packed_);
    }

private:
    const ByteSink& sink_;
    std::unique_ptr<csv_detail::Encoder> encoder_;
    std::string packed_;
};

}  // namespace

CsvWriter::CsvWriter(CsvWriteOptions options) : options_(std::move(options)) {
    const char d = options_.delimiter;
    if (d == '"' || d == '\r' || d == '\n' || static_cast<unsigned char>(d) >= 0x80)
        throw std::invalid_argument("delimiter must be one ASCII character other than a double quote, CR or LF");
    if (options_.compression.empty()) {
        if (options_.compression_level) throw std::invalid_argument("compression_level needs a compression");
    } else {
        csv_detail::make_encoder(options_.compression, options_.compression_level);  // checks both
    }
}

std::string CsvWriter::prepare(const Frame& frame) const {
    const std::uint64_t rows = frame.num_rows();
    for (const Column& column : frame.columns()) {
        if (column.size() != rows)
            throw std::invalid_argument("Column '" + detail::message_text(column.name()) + "' has " +
                                        std::to_string(column.size()) + " rows, but the frame has " +
                                        std::to_string(rows) + "; all columns must have the same length");
    }
    if (frame.num_cols() == 0) return {};  // an empty file reads back as a frame without columns
    return header_record(frame.column_names(), options_.delimiter);
}

void CsvWriter::write(const Frame& frame, const ByteSink& sink) const {
    write_prepared(frame, prepare(frame), sink);
}

void CsvWriter::write_file(const Frame& frame, const std::string& path) const {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    const std::string header = prepare(frame);
    OutputFile file(path);
    write_prepared(frame, header, [&file](std::string_view bytes) { file.write(bytes); });
    file.close();
}

void CsvWriter::write_prepared(const Frame& frame, const std::string& header, const ByteSink& sink) const {
    Output out(sink, options_.compression.empty()
                         ? nullptr
                         : csv_detail::make_encoder(options_.compression, options_.compression_level));
    if (frame.num_cols() != 0) {
        out.put(header);
        const csv_detail::FrameFields fields(frame, options_.delimiter);
        const std::size_t rows = fields.rows();
        const std::size_t block_rows =
            std::clamp(kBlockBytes / fields.row_bytes_estimate(), kMinBlockRows, kMaxBlockRows);
        const std::size_t blocks = (rows + block_rows - 1) / block_rows;
        const unsigned threads = std::max(1u, detail::run_threads());
        // A round formats a few blocks per thread at once, then hands them on in order.
        const std::size_t round = threads == 1 ? 1 : std::size_t{threads} * 2;
        std::vector<csv_detail::ByteBuffer> buffers(std::min(round, std::max<std::size_t>(blocks, 1)));
        for (std::size_t start = 0; start < blocks; start += round) {
            const std::size_t count = std::min(round, blocks - start);
            detail::parallel_for(count, threads, [&](std::size_t k) {
                const std::size_t first = (start + k) * block_rows;
                buffers[k].clear();
                fields.write_rows(first, std::min(rows, first + block_rows), buffers[k]);
            });
            for (std::size_t k = 0; k < count; ++k) {
                detail::checkpoint();
                out.put(buffers[k].view());
            }
        }
    }
    out.finish();
}

}  // namespace tolvi
