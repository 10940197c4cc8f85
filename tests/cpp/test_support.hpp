#pragma once
// Helpers shared by the native test files.

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tolvi/csv_reader.hpp"
#include "tolvi/value_to_text.hpp"

namespace test_support {

// The message of the exception `f` throws, or "<no exception>".
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// A file holding the given bytes, removed again at scope end.
class TempCsv {
public:
    explicit TempCsv(const std::string& bytes) {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("tolvi_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".csv"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        out << bytes;
    }
    TempCsv(const TempCsv&) = delete;
    TempCsv& operator=(const TempCsv&) = delete;
    ~TempCsv() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Every cell of a read as text, column by column, or "error: " and the
// message of its error.
inline std::string read_outcome(const std::string& path, const tolvi::CsvConfig& config) {
    std::string out;
    const std::string error = message_of([&] {
        const tolvi::Frame f = tolvi::CsvReader(config).read(path);
        for (const auto& col : f.columns()) {
            out += col.name() + ":" + tolvi::dtype_to_string(col.dtype());
            for (std::size_t r = 0; r < col.size(); ++r)
                out += "," + (col.is_null(r) ? "<null>" : tolvi::cell_to_text(col.at(r)));
            out += "\n";
        }
    });
    return error == "<no exception>" ? out : "error: " + error;
}

}  // namespace test_support
