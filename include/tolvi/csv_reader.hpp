#pragma once
// Reads CSV files into typed frames and previews their schema.

#include <string>
#include <utility>
#include <vector>

#include "tolvi/csv_config.hpp"
#include "tolvi/frame.hpp"
#include "tolvi/types.hpp"

namespace tolvi {

class CsvReader {
public:
    explicit CsvReader(const CsvConfig& config) : config_(config) {}

    const CsvConfig& config() const { return config_; }

    // Splits one logical record into its field texts.
    std::vector<std::string> parse_line(const std::string& line) const;

    // Reads a whole file into a frame; every failure is std::runtime_error.
    Frame read(const std::string& path) const;

    // Column names and type names from the header and the first 100 data records.
    std::vector<std::pair<std::string, std::string>> scan_schema(const std::string& path) const;

    // The type a single text suggests.
    static DType infer_type(const std::string& text);
    // The narrowest type that holds both.
    static DType promote_type(DType a, DType b);
    // A text as a cell of the given type; null when it does not convert.
    static CellValue parse_value(const std::string& text, DType dtype);

private:
    CsvConfig config_;
};

}  // namespace tolvi
