#pragma once
// Storage for large arrays (column values, text views, text blocks).
//
// From 2 MiB on, storage starts on a huge page boundary and asks for huge
// pages, so that filling it costs one page fault per 2 MiB instead of one
// per 4 KiB. Blocks from 64 KiB on, once released, are kept for about a
// second and handed to the next request of the same size (in whole 64 KiB
// units, or whole huge pages): a read or operation that follows another
// then reuses memory already mapped in, rather than having the system map
// and zero fresh pages (a third of a string-heavy read).
// At most a sixteenth of physical memory (and 512 MiB) is kept; a kept block
// goes back to the system at the first large request or release after its
// second is up.

#include <cstddef>

namespace tolvi::detail {

// Blocks from this size on are kept for reuse once released.
inline constexpr std::size_t kKeptBlockBytes = std::size_t{64} << 10;

// The bytes allocate_large gives a request of `bytes`: whole 64 KiB units
// from kKeptBlockBytes on, whole huge pages from a huge page on, else `bytes`.
std::size_t large_block_size(std::size_t bytes);

void* allocate_large(std::size_t bytes);
void release_large(void* p, std::size_t bytes) noexcept;

// Whether released blocks are kept (not under the address sanitizer, which
// is to catch a use after release).
bool keeps_large_blocks();
// Bytes of released blocks kept for reuse.
std::size_t kept_large_bytes();
// Gives every kept block back to the system.
void release_kept_large_blocks() noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_large(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

}  // namespace tolvi::detail
