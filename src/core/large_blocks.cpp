// Large blocks and the blocks kept for reuse (see large_blocks.hpp).
#include "tolvi/large_blocks.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <unistd.h>

#include "core/platform.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TOLVI_KEEP_NO_BLOCKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOLVI_KEEP_NO_BLOCKS 1
#endif

namespace tolvi::detail {
namespace {

using platform::kHugePage;
constexpr std::align_val_t kHugeAlignment{kHugePage};
using Clock = std::chrono::steady_clock;
constexpr auto kKeepFor = std::chrono::seconds(1);
constexpr std::size_t kMostKept = std::size_t{512} << 20;

bool huge(std::size_t size) { return size >= kHugePage; }

void give_back(void* p, std::size_t size) noexcept {
    if (huge(size)) ::operator delete(p, kHugeAlignment);
    else ::operator delete(p);
}

std::size_t most_kept() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kHugePage * 16;
    return std::min(kMostKept, static_cast<std::size_t>(pages) / 16 * static_cast<std::size_t>(page));
}

class KeptBlocks {
public:
    // A kept block of this size, or null. Never waits for the lock: a block
    // is only an optimisation (and a lock held across fork() must not hang
    // the child).
    void* take(std::size_t size) noexcept {
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return nullptr;
        drop_expired(Clock::now());
        // The most recently kept: its pages are the likeliest still cached.
        for (std::size_t i = kept_.size(); i-- > 0;) {
            if (kept_[i].size != size) continue;
            void* const p = kept_[i].p;
            bytes_ -= size;
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
            return p;
        }
        return nullptr;
    }

    // Whether the block is kept; if not, the caller gives it back.
    bool keep(void* p, std::size_t size) noexcept {
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        const Clock::time_point now = Clock::now();
        drop_expired(now);
        if (size > limit_) return false;
        while (bytes_ + size > limit_) {
            give_back(kept_.front().p, kept_.front().size);
            bytes_ -= kept_.front().size;
            kept_.erase(kept_.begin());
        }
        try {
            kept_.push_back({p, size, now});
        } catch (...) {
            return false;
        }
        bytes_ += size;
        return true;
    }

    std::size_t bytes() {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }

    void clear() noexcept {
        const std::lock_guard lock(mutex_);
        for (const Kept& k : kept_) give_back(k.p, k.size);
        kept_.clear();
        bytes_ = 0;
    }

private:
    struct Kept {
        void* p;
        std::size_t size;
        Clock::time_point since;
    };

    // Kept blocks are in the order they were kept.
    void drop_expired(Clock::time_point now) noexcept {
        std::size_t n = 0;
        while (n < kept_.size() && now - kept_[n].since > kKeepFor) {
            give_back(kept_[n].p, kept_[n].size);
            bytes_ -= kept_[n].size;
            ++n;
        }
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    std::mutex mutex_;
    std::vector<Kept> kept_;
    std::size_t bytes_ = 0;
    const std::size_t limit_ = most_kept();
};

// Never destroyed: blocks may be released by other static objects' destructors.
KeptBlocks& kept_blocks() {
    static KeptBlocks* const blocks = new KeptBlocks;
    return *blocks;
}

#if defined(TOLVI_KEEP_NO_BLOCKS)
// Under the address sanitizer every block goes back at once, so that a use
// after release is caught.
constexpr bool kKeep = false;
#else
constexpr bool kKeep = true;
#endif

}  // namespace

// Blocks come in whole units, so that blocks of close sizes are one size;
// smaller ones come from the usual allocator and are not kept.
std::size_t large_block_size(std::size_t bytes) {
    if (bytes < kKeptBlockBytes) return bytes;
    const std::size_t unit = bytes >= kHugePage ? kHugePage : kKeptBlockBytes;
    return (bytes + unit - 1) / unit * unit;
}

void* allocate_large(std::size_t bytes) {
    if (bytes < kKeptBlockBytes) return ::operator new(bytes);
    const std::size_t size = large_block_size(bytes);
    if (kKeep)
        if (void* p = kept_blocks().take(size)) return p;
    if (!huge(size)) return ::operator new(size);
    void* const p = ::operator new(size, kHugeAlignment);
    platform::advise_huge_pages(p, size);
    return p;
}

void release_large(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes < kKeptBlockBytes) return ::operator delete(p);
    const std::size_t size = large_block_size(bytes);
    if (kKeep && kept_blocks().keep(p, size)) return;
    give_back(p, size);
}

bool keeps_large_blocks() { return kKeep; }

std::size_t kept_large_bytes() { return kKeep ? kept_blocks().bytes() : 0; }

void release_kept_large_blocks() noexcept {
    if (kKeep) kept_blocks().clear();
}

}  // namespace tolvi::detail
