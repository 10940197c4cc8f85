#pragma once
// Long native work with the interpreter lock let go, so that other Python
// threads run meanwhile; Ctrl-C and a progress callable still reach it.

#include <cstdint>
#include <optional>
#include <utility>

#include "bindings.hpp"
#include "core/run_control.hpp"
#include "tolvi/run_control.hpp"

namespace tolvi::python {

// The `threads` argument of a module function: at least 1.
inline unsigned thread_count(std::int64_t threads) { return detail::checked_threads(threads); }

// Runs work() without the lock, with `threads` threads for the cleaning
// operations. About every 50 ms the calling thread takes the lock back to run
// pending signal handlers: one that raises (KeyboardInterrupt for Ctrl-C)
// stops the work, which then returns nothing, and its exception is raised
// here. `progress` (None or a callable taking the bytes read and the total,
// 0 when unknown) is called with the lock held a few times a second; an
// exception it raises stops the work the same way.
//
// Whatever work() reads must belong to it alone, taken while the lock was
// held (a copy of a frame shares its columns' storage copy-on-write, so an
// append through a column handle meanwhile gives that column new storage and
// leaves the copy as it was).
template <class Work>
auto without_gil(unsigned threads, const py::object& progress, Work&& work) {
    std::optional<py::error_already_set> raised;  // destroyed with the lock held
    RunOptions options;
    options.threads = threads;
    options.check = [&raised] {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() == 0) return false;
        raised.emplace();
        return true;
    };
    if (!progress.is_none()) {
        options.progress = [&raised, &progress](std::uint64_t done, std::uint64_t total) {
            py::gil_scoped_acquire locked;
            try {
                progress(done, total);
            } catch (py::error_already_set& e) {
                raised.emplace(std::move(e));
                throw Interrupted();
            }
        };
    }
    try {
        const RunScope scope(std::move(options));
        const py::gil_scoped_release unlocked;
        return work();
    } catch (const Interrupted&) {
        if (raised) throw std::move(*raised);
        throw;
    }
}

template <class Work>
auto without_gil(unsigned threads, Work&& work) {
    return without_gil(threads, py::none(), std::forward<Work>(work));
}

}  // namespace tolvi::python
