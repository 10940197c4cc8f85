/*
 * Keeps the active run's State in a thread-local pointer. Each RunScope pushes its State and its
 * destructor restores the previous one, so scopes nest and must end in reverse order on the thread
 * that made them. Checkpoints throw once the shared stop flag is set. Only the owning thread runs
 * the check and progress callbacks, each throttled by its interval. ThreadBudget changes the run's
 * thread count, and RunShare lends the pointer to worker threads.
 */
#include "core/run_control.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tolvi {

using Clock = std::chrono::steady_clock;

struct RunScope::State {
    RunOptions options;
    // The thread that made the scope; only it runs the callbacks, so they never run on two threads
    // at once.
    std::thread::id owner = std::this_thread::get_id();
    // Atomic because helper threads read it through RunShare while the owner sets it.
    std::atomic<bool> stop{false};
    Clock::time_point next_check{};
    Clock::time_point next_progress{};
    State* previous = nullptr;
};

namespace {

thread_local RunScope::State* current_run = nullptr;

}  // namespace

RunScope::RunScope(RunOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    const auto now = Clock::now();
    state_->next_check = now + state_->options.check_interval;
    state_->next_progress = now + state_->options.progress_interval;
    state_->previous = std::exchange(current_run, state_.get());
}

RunScope::~RunScope() { current_run = state_->previous; }

namespace detail {

// A thread count of 0 in the options is read as 1.
unsigned run_threads() { return current_run == nullptr ? 1 : std::max(1u, current_run->options.threads); }

unsigned checked_threads(std::int64_t threads) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1");
    // threads is at least 1 here, so the cast keeps its value; with a 32-bit unsigned, 5000000000
    // is refused.
    if (static_cast<std::uint64_t>(threads) > std::numeric_limits<unsigned>::max())
        throw std::invalid_argument("threads must be at most " + std::to_string(std::numeric_limits<unsigned>::max()));
    return static_cast<unsigned>(threads);
}

ThreadBudget::ThreadBudget(unsigned threads) {
    if (current_run == nullptr) {
        RunOptions options;
        options.threads = threads;
        own_ = std::make_unique<RunScope>(std::move(options));
        return;
    }
    // previous_ holds the run's count to restore. When own_ is set, the owned scope's destructor
    // ends the run instead.
    previous_ = std::exchange(current_run->options.threads, threads);
}

ThreadBudget::~ThreadBudget() {
    if (!own_) current_run->options.threads = previous_;
}

namespace {

void check(RunScope::State& s, bool due) {
    // The flag is tested on every thread, so helpers throw once the owner's check has asked to
    // stop.
    if (s.stop.load(std::memory_order_relaxed)) throw Interrupted();
    if (!s.options.check || std::this_thread::get_id() != s.owner) return;
    const auto now = Clock::now();
    // When not due, any call before next_check returns without running the check; check_now passes
    // due to skip this wait.
    if (!due && now < s.next_check) return;
    s.next_check = now + s.options.check_interval;
    if (s.options.check()) {
        // Setting stop before throwing makes the other threads of the run throw at their next
        // checkpoint.
        s.stop.store(true, std::memory_order_relaxed);
        throw Interrupted();
    }
}

}  // namespace

void checkpoint() {
    if (current_run != nullptr) check(*current_run, false);
}

void check_now() {
    if (current_run != nullptr) check(*current_run, true);
}

void report_progress(std::uint64_t done, std::uint64_t total) {
    RunScope::State* s = current_run;
    if (s == nullptr || !s->options.progress || std::this_thread::get_id() != s->owner) return;
    const auto now = Clock::now();
    // Calls before next_progress are dropped, so the callback runs at most once per
    // progress_interval.
    if (now < s->next_progress) return;
    s->next_progress = now + s->options.progress_interval;
    s->options.progress(done, total);
}

RunShare::RunShare() : state_(current_run) {}

// Swaps the worker's own run pointer for the shared one; the destructor puts it back.
RunShare::Enter::Enter(const RunShare& share) : previous_(std::exchange(current_run, share.state_)) {}

RunShare::Enter::~Enter() { current_run = previous_; }

}  // namespace detail
}  // namespace tolvi
