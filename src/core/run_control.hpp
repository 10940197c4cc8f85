#pragma once
// The library's side of RunScope (include/tolvi/run_control.hpp): what an
// operation asks between pieces of work. Without a scope every call is one
// thread-local load.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tolvi/run_control.hpp"

namespace tolvi::detail {

// Threads the current operation may use: 1 outside a scope.
unsigned run_threads();

// A thread count asked for by a caller: 0 and below are refused
// (std::invalid_argument "threads must be at least 1") rather than read as 1,
// wherever a count is given.
unsigned checked_threads(std::int64_t threads);

// Gives the current run `threads` threads while it lives (the run's own
// count comes back after), or, outside a run, a run of its own with only
// that count: an operation whose options carry a thread count (a read's
// CsvConfig.threads) states its budget here, and every step below it takes
// run_threads(). Made on the run's own thread, before any worker starts.
class ThreadBudget {
public:
    explicit ThreadBudget(unsigned threads);
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

private:
    std::unique_ptr<RunScope> own_;
    unsigned previous_ = 0;
};

// Between pieces of work: throws Interrupted once the scope's check has asked
// to stop (on any thread of the run), running the check when it is due (on
// the calling thread only).
void checkpoint();
// checkpoint() once every 64 Ki rows of a loop over the rows of one column,
// so that a stop lands within milliseconds however long the column is.
inline void checkpoint_rows(std::size_t row) {
    if ((row & 0xFFFF) == 0xFFFF) checkpoint();
}
// checkpoint() with the check run now, due or not: for a system call that a
// signal broke off, which may be Ctrl-C.
void check_now();

// The bytes of the input read so far and its size (0: unknown); passed on to
// the scope's progress callback when one is due.
void report_progress(std::uint64_t done, std::uint64_t total);

// A worker thread takes part in the run of the thread that started it:
// made on the starting thread, entered on the worker.
class RunShare {
public:
    RunShare();  // the run of the current thread, if any
    class Enter {
    public:
        explicit Enter(const RunShare& share);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        RunScope::State* previous_;
    };

private:
    RunScope::State* state_;
};

}  // namespace tolvi::detail
