#pragma once
// Test switches of the CSV reader, each for the scope of one object.

#include <cstddef>

#include "csv/read_tuning_internal.hpp"

namespace test_support {

// Makes `CsvReader::read` on this thread use the exact record scanner alone,
// so that tests can hold both scanners against each other.
class ExactScanOnly {
public:
    ExactScanOnly() : was_(tolvi::csv_detail::thread_read_tuning().block_scanner) {
        tolvi::csv_detail::thread_read_tuning().block_scanner = false;
    }
    ExactScanOnly(const ExactScanOnly&) = delete;
    ExactScanOnly& operator=(const ExactScanOnly&) = delete;
    ~ExactScanOnly() { tolvi::csv_detail::thread_read_tuning().block_scanner = was_; }

private:
    bool was_;
};

// Makes the reader on this thread read `bytes` at a time, so that small
// files cross many window ends.
class ReadSize {
public:
    explicit ReadSize(std::size_t bytes) : was_(tolvi::csv_detail::thread_read_tuning().input.read_size) {
        tolvi::csv_detail::thread_read_tuning().input.read_size = bytes;
    }
    ReadSize(const ReadSize&) = delete;
    ReadSize& operator=(const ReadSize&) = delete;
    ~ReadSize() { tolvi::csv_detail::thread_read_tuning().input.read_size = was_; }

private:
    std::size_t was_;
};

// Lowers the longest record the reader takes on this thread, so that tests
// reach it without a gigabyte of input.
class RecordLimit {
public:
    explicit RecordLimit(std::size_t bytes) : was_(tolvi::csv_detail::thread_read_tuning().input.record_limit) {
        tolvi::csv_detail::thread_read_tuning().input.record_limit = bytes;
    }
    RecordLimit(const RecordLimit&) = delete;
    RecordLimit& operator=(const RecordLimit&) = delete;
    ~RecordLimit() { tolvi::csv_detail::thread_read_tuning().input.record_limit = was_; }

private:
    std::size_t was_;
};

// Makes a read on this thread on several threads cut its input into chunks
// of `bytes`, so that small files have many chunks.
class ChunkBytes {
public:
    explicit ChunkBytes(std::size_t bytes) : was_(tolvi::csv_detail::thread_read_tuning().chunk_bytes) {
        tolvi::csv_detail::thread_read_tuning().chunk_bytes = bytes;
    }
    ChunkBytes(const ChunkBytes&) = delete;
    ChunkBytes& operator=(const ChunkBytes&) = delete;
    ~ChunkBytes() { tolvi::csv_detail::thread_read_tuning().chunk_bytes = was_; }

private:
    std::size_t was_;
};

}  // namespace test_support
