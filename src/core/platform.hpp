#pragma once
// The operating system's services the library uses, all in one place: files
// read through a descriptor, the page size, and advice about memory (huge
// pages, pages mapped in ahead of use, pages given back). Where a service is
// missing the advice does nothing, and files are read with plain read().

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvi::platform {

// The size of a memory page, from the system.
std::size_t page_size();

// The size of a huge page where the system offers them (2 MiB on x86-64 and
// most ARM64 systems), the unit in which large storage is aligned.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages: a big array then costs a page fault per 2 MiB, not per page.
void advise_huge_pages(const void* data, std::size_t bytes);

// Maps in every page of [data, data + bytes), storage about to be written, in
// one call: far cheaper than a page fault for each as the writing reaches it.
void prefault(const void* data, std::size_t bytes);

// A file opened for reading, closed at scope end.
class ReadOnlyFile {
public:
    enum class Kind { REGULAR, DIRECTORY, OTHER };

    // Check open() afterwards; nothing throws.
    explicit ReadOnlyFile(const std::string& path);
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    bool open() const { return fd_ >= 0; }
    // errno of the failed open.
    int open_error() const { return open_error_; }
    Kind kind() const { return kind_; }
    // A regular file's size when it was opened; 0 for other kinds.
    std::uint64_t size() const { return size_; }

    // Reads up to `n` bytes at `offset` (regular files), or from where the
    // last read stopped (every kind). Returns the count read, 0 at the end of
    // the file, -1 on an error. Interrupted calls are retried.
    std::ptrdiff_t read_at(std::uint64_t offset, char* to, std::size_t n) const;
    std::ptrdiff_t read_next(char* to, std::size_t n) const;

private:
    int fd_ = -1;
    int open_error_ = 0;
    Kind kind_ = Kind::OTHER;
    std::uint64_t size_ = 0;
};

}  // namespace tolvi::platform
