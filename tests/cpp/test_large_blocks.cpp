// Large blocks: released ones are handed to the next request of their size,
// never to two holders at once, and go back to the system when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tolvi/large_blocks.hpp"

using namespace tolvi;

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

class LargeBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!detail::keeps_large_blocks()) GTEST_SKIP() << "blocks are not kept under the address sanitizer";
        detail::release_kept_large_blocks();
    }
    void TearDown() override { detail::release_kept_large_blocks(); }
};

TEST_F(LargeBlocks, AReleasedBlockServesTheNextRequestOfItsSize) {
    void* a = detail::allocate_large(3 * MiB);
    std::memset(a, 7, 3 * MiB);
    detail::release_large(a, 3 * MiB);
    EXPECT_EQ(detail::kept_large_bytes(), 4 * MiB);  // whole huge pages
    // Another size is not served from it.
    void* b = detail::allocate_large(5 * MiB);
    EXPECT_NE(b, a);
    // A size of the same whole pages is.
    void* c = detail::allocate_large(3 * MiB + 100);
    EXPECT_EQ(c, a);
    EXPECT_EQ(detail::kept_large_bytes(), 0u);
    detail::release_large(b, 5 * MiB);
    detail::release_large(c, 3 * MiB + 100);
    EXPECT_EQ(detail::kept_large_bytes(), 10 * MiB);
    detail::release_kept_large_blocks();
    EXPECT_EQ(detail::kept_large_bytes(), 0u);
}

TEST_F(LargeBlocks, BlocksUnder64KiBAreNotKept) {
    void* a = detail::allocate_large(64 * 1024 - 1);
    detail::release_large(a, 64 * 1024 - 1);
    EXPECT_EQ(detail::kept_large_bytes(), 0u);
    // From 64 KiB on, in whole 64 KiB units below a huge page.
    void* b = detail::allocate_large(MiB + 1);
    detail::release_large(b, MiB + 1);
    EXPECT_EQ(detail::kept_large_bytes(), MiB + 64 * 1024);
    EXPECT_EQ(detail::allocate_large(MiB + 100), b);
    detail::release_large(b, MiB + 100);
    detail::release_kept_large_blocks();
    EXPECT_EQ(detail::kept_large_bytes(), 0u);
    detail::release_large(nullptr, 8 * MiB);  // as operator delete: nothing
    EXPECT_EQ(detail::kept_large_bytes(), 0u);
}

// Threads take and release blocks of a few sizes, each writing its own mark
// over the whole block and checking it before release: a block handed to two
// holders at once would show the other's mark.
TEST_F(LargeBlocks, NoBlockHasTwoHoldersAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &faults] {
            std::mt19937 rng(static_cast<unsigned>(2000 + t));
            for (int round = 0; round < 200; ++round) {
                const std::size_t bytes = (2 + rng() % 3) * MiB;
                auto* p = static_cast<std::uint8_t*>(detail::allocate_large(bytes));
                const auto mark = static_cast<std::uint8_t>(t * 50 + round % 50);
                std::memset(p, mark, bytes);
                std::this_thread::yield();
                for (std::size_t i = 0; i < bytes; i += 4096)
                    if (p[i] != mark || p[bytes - 1] != mark) ++faults[static_cast<std::size_t>(t)];
                detail::release_large(p, bytes);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults, std::vector<int>(4, 0));
}

}  // namespace
