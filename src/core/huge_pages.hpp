#pragma once
// Advice that large, freshly allocated storage be backed by huge pages: a
// big column then costs a few hundred page faults instead of tens of
// thousands. Only whole huge pages inside the range are named.

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace tolvi::detail {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

inline void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = kHugePage;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
    if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Maps in every page of storage that is about to be filled, in one call: far
// cheaper than taking a page fault for each of them as the filling reaches it.
inline void prefault(const void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t last = (begin + bytes + page - 1) & ~(page - 1);
    if (data != nullptr && bytes != 0) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace tolvi::detail
