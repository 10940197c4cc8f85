/*
 * Checks parallel_for against a set of thread counts. Each step index below the count must run
 * exactly once, and an exception from a step must reach the caller and keep further steps from
 * starting. With one thread, every step runs on the calling thread. A last test asks that at least
 * one core is counted.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/parallel.hpp"

namespace {

using tolvi::detail::parallel_for;

class ParallelFor : public ::testing::TestWithParam<unsigned> {};

TEST_P(ParallelFor, RunsEveryStepOnce) {
    // A count of 0 means the step function must never be called. 1000 is more steps than any of
    // the thread counts tested.
    for (const std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        parallel_for(count, GetParam(), [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "count " << count << " step " << i;
    }
}

TEST_P(ParallelFor, RethrowsTheErrorAndStartsNoMoreSteps) {
    std::atomic<std::size_t> started{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(parallel_for(10000, GetParam(),
                              [&](std::size_t i) {
                                  started.fetch_add(1);
                                  if (i == 3) {
                                      thrown.store(true);
                                      throw std::invalid_argument("step 3");
                                  }
                                  // Slow steps once the error is under way, so a thread
                                  // descheduled while flagging it cannot let the others
                                  // run every step meanwhile.
                                  if (thrown.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              }),
                 std::invalid_argument);
    // Fewer than 10000 starts shows that steps stop being handed out once step 3 has thrown.
    EXPECT_LT(started.load(), 10000u);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelFor, ::testing::Values(0u, 1u, 2u, 4u, 16u));

TEST(ParallelForThreads, OneThreadRunsOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    std::set<std::thread::id> seen;
    parallel_for(50, 1, [&](std::size_t) { seen.insert(std::this_thread::get_id()); });
    EXPECT_EQ(seen, std::set<std::thread::id>{caller});
}

TEST(ParallelForThreads, CoresAreCounted) { EXPECT_GE(tolvi::detail::available_cores(), 1u); }

}  // namespace
