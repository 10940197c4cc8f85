#pragma once
// The bytes of one input file, a window at a time. A regular file is read
// with pread into one buffer, reused as the reading moves on, so that a read
// needs a bounded amount of memory besides what it builds, and a file cut
// short while it is read is an error rather than a crash (as a mapped file
// would be). Other files (pipes, devices, and files such as those of /proc
// that report no size) are read with read() and their bytes kept from the
// start, since they cannot be read a second time. Bytes already in memory
// are read where they are, without a copy. Compressed data (decompress.hpp),
// when asked for, is decompressed as it is read and kept like a pipe's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform.hpp"
#include "csv/decompress.hpp"
#include "csv/text_stage.hpp"

namespace tolvi::csv_detail {

// The longest record the reader takes. A longer one, or one that never ends
// (a device or a pipe that never sends a line end), is an error, raised
// before it fills memory.
inline constexpr std::size_t kRecordLimit = std::size_t{1} << 30;

// Bytes read at a time: large enough that a call costs little per byte,
// small enough that they are still in the cache when they are scanned. The
// first read is smaller and the next ones double up to it, for reads that
// need just the start of a file (a schema scan, a few rows).
inline constexpr std::size_t kReadSize = std::size_t{1} << 18;
inline constexpr std::size_t kFirstReadSize = std::size_t{64} << 10;

struct InputSizes {
    std::size_t record_limit = kRecordLimit;
    std::size_t read_size = kReadSize;
};

// CSV bytes already in memory; they must outlive the Input reading them.
struct MemoryBytes {
    std::string_view bytes;
};

// Thrown by a chunk's input asked to load past its reach: the chunk was
// started at a guessed record start, and the guess is better checked than
// followed that far.
struct BeyondReach {};

class Input {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };

public:
    // The memory an input loads bytes into, handed from one chunk's input to the next.
    struct Buffer {
        std::unique_ptr<char, Free> bytes;
        std::size_t capacity = 0;
    };

    // Throws std::invalid_argument "embedded null byte" for a path holding a
    // NUL byte, and std::runtime_error "Cannot open file: " + path when the
    // path names nothing that can be read. With `decompress`, data that
    // starts with the magic bytes of a compressed format is decompressed;
    // the (decompressed) bytes go through the text stage of `text`
    // (text_stage.hpp) as they are read.
    explicit Input(const std::string& path, InputSizes sizes = {}, const TextOptions& text = {}, bool decompress = false);
    explicit Input(MemoryBytes memory, InputSizes sizes = {}, const TextOptions& text = {}, bool decompress = false);

    // A chunk of a seekable input, read by its own worker from the same open
    // file: from input offset `start` on, loading no byte at or past `stop`
    // until the record that crosses it needs them, then no further than
    // `reach` (beyond it, load_more throws BeyondReach).
    Input(const Input& whole, std::uint64_t start, std::uint64_t stop, std::uint64_t reach, Buffer spare);
    // The memory of a finished chunk's input, for the next chunk's.
    Buffer release_buffer() && { return Buffer{std::move(buffer_), std::exchange(capacity_, 0)}; }

    // The loaded bytes. Positions into them are window offsets; the input
    // offset of data()[0] is offset().
    const char* data() const { return borrowed_ != nullptr ? borrowed_ : buffer_ ? buffer_.get() : ""; }
    std::size_t size() const { return size_; }
    std::uint64_t offset() const { return offset_; }
    // Whether the loaded bytes reach the end of the input.
    bool complete() const { return complete_; }
    // Whether bytes past a chunk's stop are loaded (only the record crossing
    // it is read from them).
    bool past_stop() const { return offset_ + size_ > stop_; }

    // Loads more of the input, keeping the bytes from window offset `keep` on
    // (the record being read); `keep` moves along with them. Pointers into
    // the bytes are invalid afterwards. Throws std::runtime_error "CSV record
    // at line N is longer than 1 GiB" when the kept bytes already pass the
    // record limit, and "file changed while reading: " + path when a regular
    // file ends before the size it had when it was opened.
    void load_more(std::size_t& keep);

    // Loads the rest of the input, keeping everything loaded so far, so that
    // data() holds the whole input from offset() on (of a compressed input,
    // the whole decompressed text). Not bound by the record limit.
    void load_all();

    // The compressed format being decompressed, NONE for plain bytes.
    Compression compression() const { return stream_ ? stream_->format() : Compression::NONE; }
    // Of compressed data of known size (a file, bytes in memory): its size
    // and how much of it is decoded so far, for estimates; else 0 and 0.
    std::uint64_t compressed_size() const { return stream_ ? compressed_size_ : 0; }
    std::uint64_t compressed_read() const { return stream_ ? stream_->consumed() : 0; }

    // Starts the window again at input offset `at`, a position read before;
    // `pos` becomes its window offset.
    void rewind(std::uint64_t at, std::size_t& pos);

    // Whether the input is a file of known size that can be read anywhere;
    // only then do input_size() and read_sample() apply.
    bool seekable() const { return seekable_; }
    // The size of the file when it was opened.
    std::uint64_t input_size() const { return file_->size(); }
    // Up to `n` bytes from input offset `at`; the count read.
    std::size_t read_sample(std::uint64_t at, char* to, std::size_t n) const;

    // Throws std::runtime_error "file changed while reading: " + path.
    [[noreturn]] void throw_changed() const;

    // The path read, for the place of an error; none for bytes in memory.
    std::optional<std::string> path_or_none() const {
        return path_.empty() ? std::nullopt : std::optional<std::string>(path_);
    }

    // The number of the line (from 1) on which the byte at input offset `at`
    // stands; LF, CR LF and a lone CR each end a line. For a position read
    // before (it reads the file again from the start).
    std::uint64_t line_at(std::uint64_t at) const;

private:
    void reserve(std::size_t bytes);
    // Reads up to `want` bytes after the loaded ones; false when the input ended first.
    void append(std::size_t want);
    // Reads the first bytes of a stream (a pipe) and looks for a compressed format in them.
    void start_stream();
    // Bytes of a source read from start to end: peeked ones first, then
    // decompressed ones, bytes in memory, or a pipe's.
    std::ptrdiff_t next_bytes(char* to, std::size_t n);
    [[noreturn]] void throw_record_too_long(std::uint64_t record_start) const;
    // "Cannot open file: " + path, for a read that failed (errno tells why).
    [[noreturn]] void throw_read_failed() const;
    // Reads up to n bytes of text at input offset `at`, through the text stage.
    std::ptrdiff_t read_text(char* to, std::size_t n, std::uint64_t at);
    // Hands the text before input offset `until` to `feed`, in pieces.
    void walk_text(std::uint64_t until, const TextStage::Feed& feed) const;

    std::string path_;                            // empty for bytes in memory
    std::shared_ptr<const platform::ReadOnlyFile> file_;  // shared by the chunks of a read; absent for bytes in memory
    std::unique_ptr<DecompressedStream> stream_;  // set while compressed data is read
    const char* borrowed_ = nullptr;              // bytes in memory, read in place
    std::uint64_t compressed_size_ = 0;           // of compressed data, when known
    std::string_view memory_;                     // bytes in memory not yet read, when not read in place
    std::string head_;                            // a stream's first bytes, peeked and not yet read
    std::size_t head_pos_ = 0;
    bool seekable_ = false;
    InputSizes sizes_;
    std::unique_ptr<char, Free> buffer_;
    std::size_t capacity_ = 0;
    std::size_t step_ = 0;  // the last read size, short of a long record
    std::size_t size_ = 0;
    std::uint64_t offset_ = 0;
    bool complete_ = false;
    std::uint64_t stop_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t reach_ = std::numeric_limits<std::uint64_t>::max();
    TextStage text_;
};

}  // namespace tolvi::csv_detail
