/*
 * Runs independent, index-numbered steps on a pool of threads that take indices one at a time from
 * a shared atomic counter. The calling thread works alongside the helpers. parallel_for keeps the
 * first exception and stops handing out steps. parallel_loop lets the other steps run on and
 * rethrows the failure with the lowest index.
 */
#include "core/parallel.hpp"

#include "core/run_control.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace tolvi::detail {

unsigned available_cores() {
#if defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    // hardware_concurrency may return 0, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& step) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            checkpoint();
            step(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    const RunShare run;
    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                checkpoint();
                step(i);
            } catch (...) {
                const std::lock_guard lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    // The caller is one of the workers: with threads 8 and count 3 there are 2 helpers.
    const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t)
        pool.emplace_back([&] {
            // The helper sets its thread-local run pointer to the caller's run, so checkpoint()
            // here sees the same stop flag.
            const RunShare::Enter joined(run);
            work();
        });
    work();
    // work captures locals by reference, so every helper must be joined before first_error is read
    // or the locals go out of scope.
    pool.clear();  // joins
    if (first_error) std::rethrow_exception(first_error);
}

void parallel_loop(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& step) {
    if (threads <= 1 || count <= 1) {
        parallel_for(count, threads, step);
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    parallel_for(count, threads, [&](std::size_t i) {
        try {
            step(i);
        } catch (const Interrupted&) {
            // Interrupted is let through so that parallel_for stops handing out steps.
            throw;
        } catch (...) {
            // Each step writes only its own slot, so no lock is needed.
            errors[i] = std::current_exception();
        }
    });
    // Scanning from index 0 picks the failure with the lowest index.
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace tolvi::detail
