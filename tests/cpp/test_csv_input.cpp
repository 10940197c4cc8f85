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

TEST(InputPath, DirectoryCannotBeOpened) {
    const std::string dir = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(test_support::message_of([&] { CsvReader(CsvConfig{}).read(dir); }), "Cannot open file: " + dir);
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
std::string outcome(const std::string& path, const CsvConfig& config) {
    std::string out;
    const std::string error = test_support::message_of([&] {
        const Frame f = CsvReader(config).read(path);
        for (const auto& col : f.columns()) {
            out += col.name() + ":" + dtype_to_string(col.dtype());
            for (std::size_t r = 0; r < col.size(); ++r) out += "," + (col.is_null(r) ? "<null>" : cell_to_text(col.at(r)));
            out += "\n";
        }
    });
    return error == "<no exception>" ? out : "error: " + error;
}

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

}  // namespace
