#pragma once
// Settings of a read that only tests change: whether the block scanner may
// take part, the record limit, the bytes read at a time and the
// bytes of a chunk. They are kept
// per thread, so that a test can change them around calls of the public
// reader.

#include <cstddef>

#include "csv/chunked_read.hpp"
#include "csv/input.hpp"

namespace tolvi::csv_detail {

struct ReadTuning {
    bool block_scanner = true;
    InputSizes input;
    std::size_t chunk_bytes = kChunkBytes;  // a chunk of a read on several threads
};

// This thread's settings, read at the start of every read and schema scan.
ReadTuning& thread_read_tuning();

}  // namespace tolvi::csv_detail
