#pragma once
// Column types and the value of one cell.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tolvi {

// The numeric values are part of the Python surface; never renumber.
enum class DType : std::int32_t {
    STRING = 0,
    INT64 = 1,
    FLOAT64 = 2,
    BOOL = 3,
    NULL_TYPE = 4,  // stores no values: every cell reads as null
};

// One cell. Alternative i + 1 belongs to DType i; index 0 is null.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

// One column's storage, in the same order as CellValue.
using ColumnData = std::variant<std::monostate,
                                std::vector<std::string>,
                                std::vector<std::int64_t>,
                                std::vector<double>,
                                std::vector<bool>>;

// "string", "int64", "float64", "bool", "null"; "unknown" outside the enumeration.
std::string dtype_to_string(DType dtype);

// Reads a cast target name: exactly "string", "int64", "float64" or "bool".
// Every other text gives NULL_TYPE, meaning "no valid target".
DType dtype_from_string(const std::string& name);

}  // namespace tolvi
