/*
 * Wraps POSIX calls. page_size reads the page size once and keeps it. The madvise hints first
 * round a range to whole pages, and their results are ignored. ReadOnlyFile opens a descriptor,
 * classifies it with fstat and reads with pread or read, retrying calls that a signal broke off.
 * Failures are recorded, not thrown.
 */
#include "core/platform.hpp"

#include "core/run_control.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::platform {

std::size_t page_size() {
    // A function-local static is initialised once, even when several threads call; 4096 is used
    // when sysconf reports no size.
    static const std::size_t size = [] {
        const long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return size;
}

void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = kHugePage;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down, so only whole huge pages inside the range are
    // advised. For example, begin at 1 MiB with 4 MiB of bytes gives first 2 MiB and last 4 MiB,
    // which is one huge page. A range that holds none is skipped.
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
    if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void prefault(const void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    const std::uintptr_t page = page_size();
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // This range widens to whole pages: page 4096, begin 5000 and 100 bytes give first 4096 and
    // last 8192, which is one page.
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t last = (begin + bytes + page - 1) & ~(page - 1);
    if (data != nullptr && bytes != 0) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ < 0) {
        open_error_ = errno;
        return;
    }
    if (::fstat(fd_, &info) != 0) {
        open_error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Only regular files get a size; directories and other kinds keep 0.
    if (S_ISREG(info.st_mode)) {
        kind_ = Kind::REGULAR;
        size_ = static_cast<std::uint64_t>(info.st_size);
#if defined(POSIX_FADV_SEQUENTIAL)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead
#endif
    } else if (S_ISDIR(info.st_mode)) {
        kind_ = Kind::DIRECTORY;
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t ReadOnlyFile::read_at(std::uint64_t offset, char* to, std::size_t n) const {
    for (;;) {
        const ::ssize_t got = ::pread(fd_, to, n, static_cast<::off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

std::ptrdiff_t ReadOnlyFile::read_next(char* to, std::size_t n) const {
    for (;;) {
        const ::ssize_t got = ::read(fd_, to, n);
        if (got >= 0 || errno != EINTR) return got;
        // check_now may throw Interrupted out of read_next, with no bytes read.
        detail::check_now();  // the signal may be Ctrl-C, while no byte comes
    }
}

}  // namespace tolvi::platform
