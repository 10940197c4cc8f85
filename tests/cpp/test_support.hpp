#pragma once
// Helpers shared by the native test files.

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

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

}  // namespace test_support
