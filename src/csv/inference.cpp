// The reader's single-text operations: inference, promotion and conversion.
#include "csv/inference.hpp"

#include <cstdint>
#include <variant>

#include "tolvi/csv_reader.hpp"

namespace tolvi {

DType CsvReader::infer_type(const std::string& text) { return csv_detail::infer_text(text); }

DType CsvReader::promote_type(DType a, DType b) { return csv_detail::promote(a, b); }

CellValue CsvReader::parse_value(const std::string& text, DType dtype) {
    if (text.empty()) return std::monostate{};
    switch (dtype) {
        case DType::STRING: return text;
        case DType::INT64: {
            std::int64_t v = 0;
            if (detail::parse_int64(text, v)) return v;
            return std::monostate{};
        }
        case DType::FLOAT64: {
            double v = 0.0;
            if (detail::parse_double(text, v)) return v;
            return std::monostate{};
        }
        case DType::BOOL: {
            bool yes = false;  // any text but true in some letter case is false
            return detail::bool_text(text, yes) && yes;
        }
        default: return std::monostate{};
    }
}

}  // namespace tolvi
