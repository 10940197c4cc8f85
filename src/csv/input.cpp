#include "csv/input.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tolvi::csv_detail {

Input::Input(const std::string& path, InputSizes sizes) : path_(path), file_(path_), sizes_(sizes) {
    // A directory opens but cannot be read: it is no file to read either.
    if (!file_.open() || file_.kind() == platform::ReadOnlyFile::Kind::DIRECTORY)
        throw std::runtime_error("Cannot open file: " + path_);
    seekable_ = file_.kind() == platform::ReadOnlyFile::Kind::REGULAR && file_.size() != 0;
}

void Input::throw_changed() const { throw std::runtime_error("file changed while reading: " + path_); }

void Input::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    const std::size_t grown = std::max(bytes, capacity_ + capacity_ / 2);
    void* p = std::realloc(buffer_.get(), grown);
    if (p == nullptr) throw std::bad_alloc();
    static_cast<void>(buffer_.release());
    buffer_.reset(static_cast<char*>(p));
    capacity_ = grown;
}

void Input::load_more(std::size_t& keep) {
    if (complete_) return;
    const std::size_t pending = size_ - keep;
    if (seekable()) {
        // What comes before the record is done with: a regular file can be read again.
        if (keep != 0 && pending != 0) std::memmove(buffer_.get(), buffer_.get() + keep, pending);
        offset_ += keep;
        size_ = pending;
        keep = 0;
    }
    // A long record doubles the read.
    std::size_t want = std::max({pending, seekable() ? std::size_t{0} : size_, sizes_.read_size});
    if (seekable()) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, file_.size() - (offset_ + size_)));
    reserve(size_ + want);
    std::size_t got = 0;
    while (got < want) {
        char* const to = buffer_.get() + size_ + got;
        const std::ptrdiff_t n =
            seekable() ? file_.read_at(offset_ + size_ + got, to, want - got) : file_.read_next(to, want - got);
        if (n < 0) throw std::runtime_error("Cannot open file: " + path_);
        if (n == 0) {
            // A file of known size is read only as far as that size; ending
            // sooner, it was cut short meanwhile.
            if (seekable()) throw_changed();
            complete_ = true;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    size_ += got;
    if (seekable()) complete_ = offset_ + size_ == file_.size();
}

void Input::rewind(std::uint64_t at, std::size_t& pos) {
    if (!seekable()) {
        // Nothing was dropped: the bytes are all still here.
        pos = static_cast<std::size_t>(at - offset_);
        return;
    }
    offset_ = at;
    size_ = 0;
    complete_ = at == file_.size();
    pos = 0;
}

std::size_t Input::read_sample(std::uint64_t at, char* to, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        const std::ptrdiff_t r = file_.read_at(at + got, to + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

}  // namespace tolvi::csv_detail
