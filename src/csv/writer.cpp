// Writing a frame: checks first, then blocks of rows formatted on the run's
// threads and handed on in row order, compressed when asked, to a sink or a file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
// costs little, small enough that the blocks in flight stay in the cache
// until they are written (1 MiB blocks took a fifth more CPU time on two
// threads than these).
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr std::size_t kMinBlockRows = 64;
constexpr std::size_t kMaxBlockRows = std::size_t{1} << 16;

// A file opened for writing, closed at the end of its life.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : path_(path) {
        for (;;) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            if (errno != EINTR) fail("Cannot open file for writing: ");
            detail::check_now();  // a signal broke the call off: it may be Ctrl-C
        }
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


// Formats blocks on `threads` threads and hands them on in block order. A
// block goes into a ring of buffers twice as many as the threads, and
// whichever thread finds the block at the head ready hands it (and any ready
// after it) on, so that no thread waits for its own turn to write: a thread
// waits only while the ring is full.
template <class Format>
void write_in_order(std::size_t blocks, unsigned threads, const Format& format, Output& out) {
    const std::size_t slots = std::size_t{threads} * 2;
    std::vector<csv_detail::ByteBuffer> buffers(slots);
    std::vector<char> ready(slots, 0);
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t handed_on = 0;  // blocks before this one are written
    bool writing = false;       // a thread is handing blocks on
    bool failed = false;
    // Waits with the lock held until `done()`; false once another step failed.
    const auto wait = [&](std::unique_lock<std::mutex>& lock, const auto& done) {
        while (!done()) {
            if (failed) return false;
            // A stop must reach a waiting thread too (the calling thread
            // runs the check while it waits).
            if (freed.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout) {
                lock.unlock();
                detail::checkpoint();
                lock.lock();
            }
        }
        return true;
    };
    detail::parallel_for(blocks, threads, [&](std::size_t b) {
        std::unique_lock lock(mutex);
        try {
            if (!wait(lock, [&] { return b < handed_on + slots; })) return;  // the failure is rethrown by parallel_for
            lock.unlock();
            format(b, buffers[b % slots]);
            lock.lock();
            ready[b % slots] = 1;
            if (writing) return;  // the thread handing blocks on takes this one too
            writing = true;
            while (ready[handed_on % slots] != 0) {
                const std::size_t head = handed_on % slots;
                lock.unlock();
                out.put(buffers[head].view());
                lock.lock();
                ready[head] = 0;
                ++handed_on;
                freed.notify_all();
            }
            writing = false;
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            failed = true;
            freed.notify_all();
            throw;
        }
    });
}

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
        const auto rows_of = [&](std::size_t block, csv_detail::ByteBuffer& buffer) {
            const std::size_t first = block * block_rows;
            buffer.clear();
            fields.write_rows(first, std::min(rows, first + block_rows), buffer);
        };
        if (threads == 1 || blocks <= 1) {
            csv_detail::ByteBuffer buffer;
            for (std::size_t b = 0; b < blocks; ++b) {
                detail::checkpoint();
                rows_of(b, buffer);
                out.put(buffer.view());
            }
        } else {
            write_in_order(blocks, threads, rows_of, out);
        }
    }
    out.finish();
}

}  // namespace tolvi
