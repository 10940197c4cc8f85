#include "csv/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "csv/simd_internal.hpp"
#include "tolvi/errors.hpp"

namespace tolvi::csv_detail {
namespace {

std::string size_text(std::size_t bytes) {
    constexpr std::size_t KiB = 1024;
    if (bytes % (KiB * KiB * KiB) == 0) return std::to_string(bytes / (KiB * KiB * KiB)) + " GiB";
    if (bytes % (KiB * KiB) == 0) return std::to_string(bytes / (KiB * KiB)) + " MiB";
    if (bytes % KiB == 0) return std::to_string(bytes / KiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Line ends among the n bytes at p, as the scanners see them: LF, CR LF and a
// lone CR. `cr_before` says whether the byte before p is a CR, and becomes
// whether the last of them is; a CR that ends the bytes counted is counted
// once it is known what follows it (see line_at).
std::uint64_t count_line_ends(const char* p, std::size_t n, bool& cr_before) {
    if (n == 0) return 0;
    std::uint64_t count = count_byte(p, n, '\n');
    if (cr_before && p[0] != '\n') ++count;  // a lone CR ended the bytes before
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (p[i] == '\r' && p[i + 1] != '\n') ++count;
    cr_before = p[n - 1] == '\r';
    return count;
}

// The path, unless a NUL byte in it would cut it short: the system would
// open another file than the one named.
const std::string& checked_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    return path;
}

}  // namespace

Input::Input(const std::string& path, InputSizes sizes, const TextOptions& text, bool decompress)
    : path_(checked_path(path)),
      file_(std::make_shared<const platform::ReadOnlyFile>(path_)),
      sizes_(sizes),
      text_(text) {
    // A directory opens but cannot be read: it is no file to read either.
    if (!file_->open() || file_->kind() == platform::ReadOnlyFile::Kind::DIRECTORY)
        throw Error<std::runtime_error>(
            ErrorKind::FILE_OPEN, "Cannot open file: " + path_,
            ErrorPlace().at_path(path_).with_errno(file_->open() ? EISDIR : file_->open_error()));
    seekable_ = file_->kind() == platform::ReadOnlyFile::Kind::REGULAR && file_->size() != 0;
    if (decompress && !seekable_) {
        start_stream();
    } else if (decompress) {
        char head[kMagicSize];
        const Compression format = detect_compression(std::string_view(head, read_sample(0, head, kMagicSize)));
        if (format != Compression::NONE) {
            // Decompressed text cannot be read anywhere but in order: it is kept like a pipe's.
            seekable_ = false;
            compressed_size_ = file_->size();
            stream_ = std::make_unique<DecompressedStream>(
                format, path_, [file = &*file_](char* to, std::size_t n) { return file->read_next(to, n); },
                std::string_view());
        }
    }
    // Decoded text has offsets of its own: it is read once, front to back.
    if (text_.start(seekable_, seekable_ ? file_->size() : 0)) seekable_ = false;
    if (seekable_ && text_.skips_mark()) {
        char first[3] = {};
        offset_ = text_.mark_length(std::string_view(first, read_sample(0, first, sizeof first)));
    }
}

Input::Input(MemoryBytes memory, InputSizes sizes, const TextOptions& text, bool decompress)
    : sizes_(sizes), text_(text) {
    const Compression format = decompress ? detect_compression(memory.bytes.substr(0, kMagicSize)) : Compression::NONE;
    if (format != Compression::NONE) {
        stream_ = std::make_unique<DecompressedStream>(format, std::string(), memory.bytes);
        compressed_size_ = memory.bytes.size();
    } else if (!text.active) {
        // Nothing to do to the bytes: they are read where they are.
        borrowed_ = memory.bytes.data();
        size_ = memory.bytes.size();
        complete_ = true;
        return;
    } else {
        memory_ = memory.bytes;
    }
    text_.start(false, 0);
}

void Input::start_stream() {
    // The first bytes tell the format; a pipe may hand them over a few at a time.
    head_.resize(kMagicSize);
    std::size_t got = 0;
    while (got < kMagicSize) {
        const std::ptrdiff_t n = file_->read_next(head_.data() + got, kMagicSize - got);
        if (n < 0) throw_read_failed();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    head_.resize(got);
    const Compression format = detect_compression(head_);
    if (format == Compression::NONE) return;  // the bytes peeked are read first
    stream_ = std::make_unique<DecompressedStream>(
        format, path_, [file = &*file_](char* to, std::size_t n) { return file->read_next(to, n); }, head_);
    head_.clear();
}

std::ptrdiff_t Input::next_bytes(char* to, std::size_t n) {
    if (head_pos_ < head_.size()) {
        const std::size_t k = std::min(n, head_.size() - head_pos_);
        std::memcpy(to, head_.data() + head_pos_, k);
        head_pos_ += k;
        return static_cast<std::ptrdiff_t>(k);
    }
    if (stream_) return static_cast<std::ptrdiff_t>(stream_->read(to, n));
    if (!file_) {
        const std::size_t k = std::min(n, memory_.size());
        if (k != 0) std::memcpy(to, memory_.data(), k);
        memory_.remove_prefix(k);
        return static_cast<std::ptrdiff_t>(k);
    }
    return file_->read_next(to, n);
}

Input::Input(const Input& whole, std::uint64_t start, std::uint64_t stop, std::uint64_t reach, Buffer spare)
    : path_(whole.path_),
      file_(whole.file_),
      seekable_(whole.seekable_),
      sizes_(whole.sizes_),
      buffer_(std::move(spare.bytes)),
      capacity_(spare.capacity),
      offset_(start),
      complete_(start == whole.input_size()),
      stop_(stop),
      reach_(reach),
      // Text checked in place can be read at any offset (a decoded input is
      // no chunk's: it is read front to back).
      text_(whole.text_) {}

void Input::throw_changed() const {
    throw Error<std::runtime_error>(ErrorKind::FILE_CHANGED, "file changed while reading: " + path_,
                                    ErrorPlace().at_path(path_));
}

void Input::throw_read_failed() const {
    const int error = errno;
    throw Error<std::runtime_error>(ErrorKind::FILE_READ, "Cannot open file: " + path_,
                                    ErrorPlace().at_path(path_).with_errno(error));
}

void Input::throw_record_too_long(std::uint64_t record_start) const {
    const std::uint64_t line = line_at(record_start);
    throw Error<std::runtime_error>(ErrorKind::RECORD_TOO_LONG,
                                    "CSV record at line " + std::to_string(line) + " is longer than " +
                                        size_text(sizes_.record_limit),
                                    ErrorPlace().at_path(path_or_none()).at_line(line));
}

void Input::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    const std::size_t grown = std::max(bytes, capacity_ + capacity_ / 2);
    void* p = std::realloc(buffer_.get(), grown);
    if (p == nullptr) throw std::bad_alloc();
    static_cast<void>(buffer_.release());
    buffer_.reset(static_cast<char*>(p));
    capacity_ = grown;
    // A kept input (a pipe's, decompressed text) grows large: a page fault per 2 MiB, not per page.
    if (!seekable_) platform::advise_huge_pages(buffer_.get(), capacity_);
}

void Input::load_more(std::size_t& keep) {
    if (complete_) return;
    const std::size_t pending = size_ - keep;
    if (pending > sizes_.record_limit) throw_record_too_long(offset_ + keep);
    if (seekable()) {
        // What comes before the record is done with: a regular file can be read again.
        if (keep != 0 && pending != 0) std::memmove(buffer_.get(), buffer_.get() + keep, pending);
        offset_ += keep;
        size_ = pending;
        keep = 0;
    }
    // Reads double from the first size to the usual one. A long record
    // doubles them further, up to the limit and a little beyond, so that
    // passing the limit shows at the next call.
    step_ = std::clamp(2 * step_, std::min(sizes_.read_size, kFirstReadSize), sizes_.read_size);
    const std::size_t ceiling = std::max(step_, sizes_.record_limit - pending + 1);
    const std::size_t want = std::clamp(std::max(pending, seekable() ? std::size_t{0} : size_), step_, ceiling);
    append(want);
}

void Input::load_all() {
    while (!complete_) append(std::max(size_, sizes_.read_size));
}

void Input::append(std::size_t want) {
    if (seekable()) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, file_->size() - (offset_ + size_)));
    // A chunk loads up to its stop, then only what the record crossing it needs.
    const std::uint64_t loaded = offset_ + size_;
    if (loaded >= stop_ && loaded >= reach_) throw BeyondReach{};
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, (loaded < stop_ ? stop_ : reach_) - loaded));
    reserve(size_ + want);
    std::size_t got = 0;
    while (got < want) {
        char* const to = buffer_.get() + size_ + got;
        const std::ptrdiff_t n = read_text(to, want - got, offset_ + size_ + got);
        if (n < 0) throw_read_failed();
        if (n == 0) {
            if (text_.stalled()) break;
            // A file of known size is read only as far as that size; ending
            // sooner, it was cut short meanwhile.
            if (seekable()) throw_changed();
            complete_ = true;
            break;
        }
        got += static_cast<std::size_t>(n);
        // The text ends at an invalid sequence: what comes before it is read
        // first, and asking for more raises the fault.
        if (text_.stalled()) break;
    }
    size_ += got;
    if (seekable()) complete_ = offset_ + size_ == file_->size();
}

void Input::rewind(std::uint64_t at, std::size_t& pos) {
    if (!seekable()) {
        // Nothing was dropped: the bytes are all still here.
        pos = static_cast<std::size_t>(at - offset_);
        return;
    }
    offset_ = at;
    size_ = 0;
    complete_ = at == file_->size();
    pos = 0;
}

std::size_t Input::read_sample(std::uint64_t at, char* to, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        const std::ptrdiff_t r = file_->read_at(at + got, to + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

std::uint64_t Input::line_at(std::uint64_t at) const {
    // A record starts past the line end before it, so a CR right before it
    // ends a line of its own.
    std::uint64_t lines = 1;
    bool cr_before = false;
    walk_text(at, [&](std::string_view bytes) { lines += count_line_ends(bytes.data(), bytes.size(), cr_before); });
    return lines + (cr_before ? 1 : 0);
}

std::ptrdiff_t Input::read_text(char* to, std::size_t n, std::uint64_t at) {
    const auto pull = [&](char* p, std::size_t k) { return seekable() ? file_->read_at(at, p, k) : next_bytes(p, k); };
    return text_.read(to, n, at, pull, [this](std::uint64_t until, const TextStage::Feed& feed) { walk_text(until, feed); });
}

void Input::walk_text(std::uint64_t until, const TextStage::Feed& feed) const {
    // Bytes read once are all still loaded; a regular file is read again.
    if (!seekable()) {
        feed(std::string_view(data(), static_cast<std::size_t>(until - offset_)));
        return;
    }
    std::vector<char> chunk(std::size_t{1} << 16);
    for (std::uint64_t done = 0; done < until;) {
        const auto n = read_sample(done, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), until - done)));
        if (n == 0) break;
        feed(std::string_view(chunk.data(), n));
        done += n;
    }
}

}  // namespace tolvi::csv_detail
