#pragma once
// How the long operations (a read, a schema scan, the cleaning operations)
// run on the thread that calls them: on how many threads, with a check
// between pieces of work that can stop them, and with reports of a read's
// progress. Outside a RunScope they run on the calling thread alone, check
// nothing and report nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tolvi {

// Thrown by an operation that its check stopped. The operation returns
// nothing and its inputs are unchanged.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("operation interrupted") {}
};

struct RunOptions {
    // Threads a cleaning operation may use (the calling one among them); 0 is 1.
    unsigned threads = 1;
    // Called on the calling thread between pieces of work, at most once per
    // check_interval; true stops the operation with Interrupted. Worker
    // threads see the stop at their next piece of work.
    std::function<bool()> check;
    std::chrono::milliseconds check_interval{50};
    // Called on the calling thread with the bytes of the input read so far
    // and its size (0 when unknown), at most once per progress_interval.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    std::chrono::milliseconds progress_interval{250};
};

// Applies options to the operations the constructing thread runs while the
// scope lives. Scopes nest: the enclosing options come back at the end.
class RunScope {
public:
    explicit RunScope(RunOptions options);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tolvi
