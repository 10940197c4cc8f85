// Chunks read on several threads, checked and joined in order (see chunked_read.hpp).
#include "csv/chunked_read.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "core/parallel.hpp"
#include "core/run_control.hpp"

namespace tolvi::csv_detail {
namespace {

// Bytes looked at for a chunk's first line end.
constexpr std::size_t kGuessWindow = std::size_t{64} << 10;

// What a worker's guessed read of one chunk came to.
struct Guess {
    bool read = false;            // a guess was made and read from
    bool beyond = false;          // the read stopped at its reach
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::exception_ptr error;
};

}  // namespace

std::size_t chunk_count(const Input& in, std::uint64_t data_start, std::size_t chunk_bytes) {
    const std::uint64_t size = in.input_size();
    if (size <= data_start) return 0;
    const std::uint64_t bytes = std::max<std::size_t>(chunk_bytes, 1);
    return static_cast<std::size_t>((size - data_start + bytes - 1) / bytes);
}

std::uint64_t likely_record_start(const Input& in, std::uint64_t cut, std::size_t window) {
    const std::uint64_t size = in.input_size();
    const std::uint64_t from = cut == 0 ? 0 : cut - 1;
    if (from >= size) return size;
    std::vector<char> bytes(window + 1);  // one more: the LF of a CR LF
    const std::size_t got = in.read_sample(from, bytes.data(), bytes.size());
    for (std::size_t i = 0; i < got && i < window; ++i) {
        if (bytes[i] == '\n') return from + i + 1;
        if (bytes[i] == '\r') {
            if (i + 1 == got) return from + got;  // the last byte of the input
            return from + i + (bytes[i + 1] == '\n' ? 2 : 1);
        }
    }
    return size;
}

void read_in_chunks(const Input& in, std::uint64_t data_start, std::size_t chunk_bytes, unsigned threads,
                    const ChunkWork& work) {
    const std::uint64_t size = in.input_size();
    const std::size_t count = chunk_count(in, data_start, chunk_bytes);
    const auto cut = [&](std::size_t k) {
        return k >= count ? size : data_start + static_cast<std::uint64_t>(k) * std::max<std::size_t>(chunk_bytes, 1);
    };
    // A guessed read goes at most a chunk (and the guess window) past its
    // stop: a longer record is likely one seen from inside a quoted field.
    const std::uint64_t margin = std::max<std::uint64_t>(chunk_bytes, kGuessWindow);

    std::vector<Guess> guesses(count);
    std::vector<bool> done(count, false);
    std::mutex joining;
    std::condition_variable joined;      // `next` moved on, or the read failed
    std::size_t next = 0;                // the next chunk to join
    std::uint64_t expected = data_start; // where it truly starts
    bool failed = false;
    bool joiner = false;                 // a thread is joining chunks
    // Chunks read ahead of the join wait as pieces: a worker starts no chunk
    // further ahead than this, so memory stays bounded whatever the threads
    // (and a slow first join, which maps in the columns, still overlaps reads).
    const std::size_t ahead = std::size_t{std::max(threads, 1u)} + 1;

    // By the joining thread: chunk k is checked, read again if its guess was
    // wrong, and joined.
    const auto settle = [&](std::size_t k) {
        const Guess& g = guesses[k];
        const ChunkSpan exact{expected, std::max(expected, cut(k + 1)), size};
        std::uint64_t end = g.end;
        if (g.read && g.start == expected && !g.beyond) {
            if (g.error) std::rethrow_exception(g.error);
        } else {
            end = work.read(k, exact);
        }
        work.join(k, exact);
        expected = end;
    };

    const auto step = [&](std::size_t k) {
        {
            std::unique_lock lock(joining);
            while (!failed && k >= next + ahead) {
                joined.wait_for(lock, std::chrono::milliseconds(20));
                lock.unlock();
                detail::checkpoint();  // a stop asked for meanwhile
                lock.lock();
            }
            if (failed) return;
        }
        Guess g;
        const std::uint64_t stop = cut(k + 1);
        const std::uint64_t start = k == 0 ? data_start : likely_record_start(in, cut(k), kGuessWindow);
        if (start < stop || (k == 0 && start == stop)) {
            g.read = true;
            g.start = start;
            try {
                g.end = work.read(k, ChunkSpan{start, stop, std::min(size, stop + margin)});
            } catch (const BeyondReach&) {
                g.beyond = true;
            } catch (...) {
                g.error = std::current_exception();
            }
        }
        {
            const std::lock_guard lock(joining);
            if (failed) return;
            guesses[k] = std::move(g);
            done[k] = true;
            // One thread joins at a time; the others go on reading, and the
            // joining thread takes the chunks they finish meanwhile.
            if (joiner) return;
            joiner = true;
        }
        for (;;) {
            std::size_t j = 0;
            {
                const std::lock_guard lock(joining);
                if (failed || next == count || !done[next]) {
                    joiner = false;
                    return;
                }
                j = next;
            }
            settle(j);
            const std::lock_guard lock(joining);
            guesses[j] = Guess{};
            ++next;
            joined.notify_all();
        }
    };

    detail::parallel_for(count, threads, [&](std::size_t k) {
        try {
            step(k);
        } catch (...) {
            // Every thread stops: none waits for a chunk that will not come.
            const std::lock_guard lock(joining);
            failed = true;
            joined.notify_all();
            throw;
        }
    });
}

}  // namespace tolvi::csv_detail
