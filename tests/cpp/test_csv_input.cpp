// The reader's input: files read a window at a time, pipes and devices, the
// record limit, paths that are no file names, files cut short while they are
// read, and the storage a read leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "read_hooks.hpp"
#include "test_support.hpp"
#include "tolvi/value_to_text.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/large_blocks.hpp"

using namespace tolvi;
using test_support::TempCsv;

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

CsvConfig headerless() {
    CsvConfig c;
    c.has_header = false;
    return c;
}

CsvConfig first_rows(std::size_t n, bool header = true) {
    CsvConfig c;
    c.has_header = header;
    c.nrows = n;
    return c;
}

// --- paths ---------------------------------------------------------------------

// A NUL byte would cut the path short and name another file: here one that exists.
TEST(InputPath, NulByteIsRejected) {
    TempCsv file("a\n1\n");
    const std::string path = file.path() + std::string("\0.other", 7);
    const CsvReader reader{CsvConfig{}};
    EXPECT_THROW(reader.read(path), std::invalid_argument);
    EXPECT_THROW(reader.scan_schema(path), std::invalid_argument);
    EXPECT_EQ(test_support::message_of([&] { reader.read(path); }), "embedded null byte");
    EXPECT_EQ(test_support::message_of([&] { reader.scan_schema(path); }), "embedded null byte");
}

TEST(InputPath, DirectoryCannotBeOpened) {
    const std::string dir = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(test_support::message_of([&] { CsvReader(CsvConfig{}).read(dir); }), "Cannot open file: " + dir);
}

// --- the record limit ------------------------------------------------------------

struct LimitCase {
    std::string name;
    std::string before;  // the records before the long one
    bool quoted;         // the long record is a quoted field of many lines
    std::string error;
};

class LongRecord : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LongRecord, NamesItsLine) {
    const LimitCase& c = GetParam();
    std::string bytes = c.before;
    if (c.quoted) {
        bytes += "\"";
        for (int i = 0; i < 300000; ++i) bytes += "qqqqqq\n";
        bytes += "\",2\n";
    } else {
        bytes += std::string(2 * MiB, 'x') + ",2\n";
    }
    bytes += "3,4\n";
    TempCsv file(bytes);
    test_support::RecordLimit limit(MiB);
    for (const bool exact : {false, true}) {
        std::optional<test_support::ExactScanOnly> only;
        if (exact) only.emplace();
        EXPECT_EQ(test_support::message_of([&] { CsvReader(CsvConfig{}).read(file.path()); }), c.error);
        EXPECT_EQ(test_support::message_of([&] { CsvReader(headerless()).read(file.path()); }), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongRecord,
    ::testing::Values(LimitCase{"AfterTwoLines", "a,b\n1,2\n", false, "CSV record at line 3 is longer than 1 MiB"},
                      LimitCase{"QuotedLines", "a,b\n1,2\n", true, "CSV record at line 3 is longer than 1 MiB"},
                      LimitCase{"CrAndCrLfLineEnds", "a,b\r1,2\r\n\r\n5,6\r", false,
                                "CSV record at line 5 is longer than 1 MiB"},
                      LimitCase{"FirstRecord", "", false, "CSV record at line 1 is longer than 1 MiB"}),
    [](const auto& info) { return info.param.name; });

// The record limit is the one that the message names.
TEST(RecordLimit, ShorterRecordsAreRead) {
    std::string bytes = "a,b\n" + std::string(MiB / 2, 'y') + ",2\n3,4\n";
    TempCsv file(bytes);
    test_support::RecordLimit limit(MiB);
    test_support::ReadSize sizes(4096);
    const Frame f = CsvReader(CsvConfig{}).read(file.path());
    ASSERT_EQ(f.num_rows(), 2U);
    EXPECT_EQ(cell_to_text(f.column(0).at(0)), std::string(MiB / 2, 'y'));
}

// A device that never sends a line end: the read stops at the limit, with
// or without a header, for any nrows, and so does the schema scan.
TEST(RecordLimit, EndlessDevice) {
    if (::access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
    test_support::RecordLimit limit(4 * MiB);
    const std::string error = "CSV record at line 1 is longer than 4 MiB";
    EXPECT_EQ(test_support::message_of([] { CsvReader(first_rows(1)).read("/dev/zero"); }), error);
    EXPECT_EQ(test_support::message_of([] { CsvReader(first_rows(1, false)).read("/dev/zero"); }), error);
    EXPECT_EQ(test_support::message_of([] { CsvReader(CsvConfig{}).read("/dev/zero"); }), error);
    EXPECT_EQ(test_support::message_of([] { CsvReader(CsvConfig{}).scan_schema("/dev/zero"); }), error);
}

// --- pipes -------------------------------------------------------------------------

// A named pipe, written by another thread: read with read(), its bytes kept,
// so that a column that turns to string late still gets its early texts. A
// reader that stops early leaves the writer writing into a closed pipe,
// which must be an error for it, not a signal (as in the interpreter).
class Fifo {
public:
    Fifo() {
        std::signal(SIGPIPE, SIG_IGN);
        path_ = (std::filesystem::temp_directory_path() / ("tolvi_fifo_" + std::to_string(::getpid()))).string();
        std::filesystem::remove(path_);
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~Fifo() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Every cell of a read as text, or the message of its error.
std::string outcome(const std::string& path, const CsvConfig& config) { return test_support::read_outcome(path, config); }

std::string pipe_outcome(const std::string& bytes, const CsvConfig& config) {
    Fifo fifo;
    std::thread writer([&] {
        std::ofstream out(fifo.path(), std::ios::binary);
        out << bytes;
    });
    const std::string out = outcome(fifo.path(), config);
    writer.join();
    return out;
}

std::string file_outcome(const std::string& bytes, const CsvConfig& config) {
    TempCsv file(bytes);
    return outcome(file.path(), config);
}

TEST(PipeInput, ReadsAsAFileDoes) {
    std::string long_input = "a,b\n";
    for (int i = 0; i < 200000; ++i) long_input += std::to_string(i) + ",\"t" + std::to_string(i % 7) + "\"\n";
    long_input += "late,x\n";  // column a turns to string at the end
    const std::vector<std::string> inputs = {"a,b\n1,x\n2,y\nz,w\n", "", "a,b\n", "1,2\n3,4", long_input};
    for (const auto& bytes : inputs) {
        for (const std::size_t read_size : {std::size_t{5}, std::size_t{4093}, csv_detail::kReadSize}) {
            if (read_size < 100 && bytes.size() > 1000) continue;  // a call for every few bytes takes long
            test_support::ReadSize sizes(read_size);
            EXPECT_EQ(pipe_outcome(bytes, CsvConfig{}), file_outcome(bytes, CsvConfig{}));
            EXPECT_EQ(pipe_outcome(bytes, headerless()), file_outcome(bytes, headerless()));
            EXPECT_EQ(pipe_outcome(bytes, first_rows(2)), file_outcome(bytes, first_rows(2)));
        }
    }
}

// --- a file that changes while it is read ------------------------------------

std::string numbered_rows(std::size_t rows) {
    std::string s = "id,name,value\n";
    for (std::size_t i = 0; i < rows; ++i) s += std::to_string(i) + ",name" + std::to_string(i % 97) + "," + std::to_string(i % 13) + ".5\n";
    return s;
}

std::size_t rows_of(const std::string& bytes) {
    TempCsv file(bytes);
    return CsvReader(CsvConfig{}).read(file.path()).num_rows();
}

// Cut short at a random moment, to a random length: the read raises "file
// changed while reading", or returns the file as it was when it was opened
// (whole, or already cut), never anything else, and never crashes.
TEST(ChangingFile, TruncatedWhileRead) {
    const std::string bytes = numbered_rows(300000);
    std::mt19937 rng(77);
    int changed = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        TempCsv file(bytes);
        test_support::ReadSize sizes(attempt % 2 == 0 ? 64 * 1024 : csv_detail::kReadSize);
        const auto delay = std::chrono::microseconds(rng() % 20000);
        const std::size_t length = attempt % 3 == 0 ? 0 : rng() % bytes.size();
        std::thread cutter([&] {
            std::this_thread::sleep_for(delay);
            std::filesystem::resize_file(file.path(), length);
        });
        std::size_t rows = 0;
        const std::string error = test_support::message_of([&] { rows = CsvReader(CsvConfig{}).read(file.path()).num_rows(); });
        cutter.join();
        if (error == "<no exception>") {
            if (rows != 300000) EXPECT_EQ(rows, rows_of(bytes.substr(0, length)));
        } else {
            EXPECT_EQ(error, "file changed while reading: " + file.path());
            ++changed;
        }
    }
    std::cout << changed << " of 40 reads saw the file change\n";
}

// Bytes added while a file is read are not read: it ends where it ended when
// it was opened (rows added before that are read whole).
TEST(ChangingFile, GrowingWhileRead) {
    const std::string bytes = numbered_rows(100000);
    TempCsv file(bytes);
    test_support::ReadSize sizes(4096);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(file.path(), std::ios::binary | std::ios::app);
        while (!stop) {
            out << "1,x,2\n";
            out.flush();
        }
    });
    const Frame f = CsvReader(CsvConfig{}).read(file.path());
    stop = true;
    writer.join();
    ASSERT_GE(f.num_rows(), 100000U);
    for (std::size_t r = 100000; r < f.num_rows(); ++r) EXPECT_EQ(cell_to_text(f.column(0).at(r)), "1");
}

// --- storage a read leaves behind ------------------------------------------------

// A few rows read with a large nrows: the columns hold room for those rows,
// not for the rows the caller allowed.
TEST(ReadStorage, FollowsTheRowsNotNrows) {
    std::string bytes;
    for (int c = 0; c < 2000; ++c) bytes += (c == 0 ? "" : ",") + std::string("c") + std::to_string(c);
    bytes += "\n";
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2000; ++c) bytes += (c == 0 ? "" : ",") + (c % 2 == 0 ? std::to_string(r) : "t" + std::to_string(r));
        bytes += "\n";
    }
    TempCsv file(bytes);
    for (const std::optional<std::size_t> nrows : {std::optional<std::size_t>{}, std::optional<std::size_t>{100000}}) {
        CsvConfig config;
        config.nrows = nrows;
        const Frame f = CsvReader(config).read(file.path());
        ASSERT_EQ(f.num_rows(), 3U);
        for (const auto& col : f.columns()) {
            if (col.dtype() == DType::INT64) EXPECT_LE(std::get<std::vector<std::int64_t>>(col.data()).capacity(), 100U);
            else EXPECT_LE(col.texts()->cells().capacity(), 100U);
            EXPECT_LE(col.null_mask().capacity(), 1024U);
        }
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVI_TEST_ASAN 1
#endif
#endif

// The allocator's own figures (a sanitizer's allocator keeps others).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(TOLVI_TEST_ASAN)
std::size_t bytes_in_use() {
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A string column holds its texts and views and little more: the room left
// in its last block of texts is given back.
TEST(ReadStorage, StringColumnKeepsLittleSpareRoom) {
    for (const std::size_t rows : {60000, 61000, 70000, 100000}) {
        std::string bytes = "text\n";
        std::size_t text_bytes = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            std::string t = "value-" + std::to_string(r * 7919 % 100003) + "-abc";
            text_bytes += t.size();
            bytes += t + "\n";
        }
        TempCsv file(bytes);
        // Blocks kept for reuse by earlier work in this process would leave the figures while the read runs.
        tolvi::detail::release_kept_large_blocks();
        const std::size_t before = bytes_in_use();
        const Frame f = CsvReader(CsvConfig{}).read(file.path());
        const std::size_t held = bytes_in_use() - before;
        const std::size_t payload = text_bytes + rows * sizeof(std::string_view) + rows / 8;
        EXPECT_LE(held, payload + payload / 10 + 64 * 1024) << rows << " rows, " << payload << " bytes of payload";
        ASSERT_EQ(f.num_rows(), rows);
    }
}
#endif

}  // namespace
