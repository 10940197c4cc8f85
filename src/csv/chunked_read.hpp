#pragma once
// A read spread over threads: the data records of a seekable input are cut
// into chunks of about the same size, each read by a worker into pieces of
// the columns, and the pieces are joined in order.
//
// A worker cannot know where a record starts inside the file without reading
// all that comes before it (a line end may sit inside a quoted field). So
// each chunk but the first starts at a guess: just past the first line end
// at its cut. It reads the records that start before the next cut, and so
// ends at the first record start at or past that cut. Chunks are then checked
// in order: a chunk whose guess is the end of the chunk before it started at
// a true record start, and read exactly what a single pass reads there;
// any other chunk is read again from that end. A guess is checked against a
// position, never trusted, so a wrong guess costs time and nothing else. A
// chunk whose guess proves right raises the error its read met (an
// unterminated quote, a record too long); errors of wrong guesses are
// dropped with their pieces.
//
// One thread at a time joins; a worker that finishes a chunk while another
// joins goes on to its next chunk, and no worker starts a chunk more than
// one more than the threads ahead of the join, so pieces waiting to be
// joined stay few.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "csv/input.hpp"

namespace tolvi::csv_detail {

// Bytes a chunk holds unless tests ask for fewer.
inline constexpr std::size_t kChunkBytes = std::size_t{2} << 20;

// The records a worker reads: those that start at or after `start` and
// before `stop`, loading bytes no further than `reach`.
struct ChunkSpan {
    std::uint64_t start;
    std::uint64_t stop;
    std::uint64_t reach;
};

struct ChunkWork {
    // Reads chunk k's records into its piece, kept by the caller (replacing
    // any piece kept for k before), and returns the input offset past its
    // last record. Called by several threads at once, never twice at once
    // for one chunk.
    std::function<std::uint64_t(std::size_t k, const ChunkSpan& span)> read;
    // Joins chunk k's piece, read from `span`, to the pieces before it (the
    // caller may read the span again). Called in order of k, one at a time.
    std::function<void(std::size_t k, const ChunkSpan& span)> join;
};

// The number of chunks of the data from `data_start` to the end of the input.
std::size_t chunk_count(const Input& in, std::uint64_t data_start, std::size_t chunk_bytes);

// Reads and joins every chunk on up to `threads` threads.
void read_in_chunks(const Input& in, std::uint64_t data_start, std::size_t chunk_bytes, unsigned threads,
                    const ChunkWork& work);

// Just past the first line end (LF, CR LF or a lone CR) that ends at or
// after input offset `cut`, or the input's size when none does within
// `window` bytes.
std::uint64_t likely_record_start(const Input& in, std::uint64_t cut, std::size_t window);

// read_in_chunks with the chunks' results kept as pieces: read(span, spare)
// reads a chunk's records into a Piece (whose `end` is the input offset past
// its last record), reusing the storage of `spare`; join(piece, span,
// spare) joins it to the pieces before it, in order, and may read the span
// again, into a piece that spare() gives. A joined piece is kept, emptied by
// the next read that takes it, so that the storage of the pieces is not
// allocated (and its pages mapped in) again for every chunk.
template <class Piece, class Read, class Join>
void read_pieces(const Input& in, std::uint64_t data_start, std::size_t chunk_bytes, unsigned threads, Read&& read,
                 Join&& join) {
    std::vector<Piece> pieces(chunk_count(in, data_start, chunk_bytes));
    std::vector<Piece> spares;
    std::mutex spares_lock;
    const auto spare = [&] {
        const std::lock_guard lock(spares_lock);
        if (spares.empty()) return Piece();
        Piece taken = std::move(spares.back());
        spares.pop_back();
        return taken;
    };
    ChunkWork work;
    work.read = [&](std::size_t k, const ChunkSpan& span) {
        pieces[k] = read(span, spare());
        return pieces[k].end;
    };
    work.join = [&](std::size_t k, const ChunkSpan& span) {
        join(pieces[k], span, spare);
        const std::lock_guard lock(spares_lock);
        spares.push_back(std::move(pieces[k]));
    };
    read_in_chunks(in, data_start, chunk_bytes, threads, work);
}

}  // namespace tolvi::csv_detail
