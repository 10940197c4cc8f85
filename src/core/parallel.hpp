#pragma once
// Work spread over threads: the count of cores this process may run on, and
// a loop whose independent steps run on several threads at once.

#include <cstddef>
#include <functional>

namespace tolvi::detail {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// Runs step(i) for every i in [0, count) on up to `threads` threads, the
// calling thread among them; steps are handed out in order, one at a time.
// With threads <= 1 or count <= 1 every step runs on the calling thread and
// no thread is started. When a step throws, no further step starts, and the
// first exception is rethrown once every running step has ended. Each step
// starts at a checkpoint of the caller's run (core/run_control.hpp), which
// the helper threads share: a stopped run throws Interrupted there.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& step);

// parallel_for for steps that are a loop's iterations: when several steps
// fail, the exception rethrown is that of the lowest index, as the loop would
// have thrown it (an interruption excepted, which wins).
void parallel_loop(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& step);

}  // namespace tolvi::detail
