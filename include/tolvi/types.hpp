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

// How number and bool texts are read: by the CSV reader (inference and
// columns of given type) and by the whole-text casts.
enum class Numbers {
    // As the C library reads them: inference takes what strtoll / strtod
    // read whole (leading white space, hexadecimal forms, an integer past the
    // int64 range is a float64), bools are true/false in any case without
    // blanks; a column of given type takes texts without blanks around.
    C,
    // One grammar for every use: blanks (space, tab) around a text are no part
    // of it; int64 an optional sign and decimal digits in range (more digits
    // make a float64 text); float64 an optional sign and a decimal or exponent
    // form, or inf, infinity or nan in any case (beyond the double range: the
    // infinity or zero it rounds to); bool true/false in any case. No
    // hexadecimal, no thousands separators, nothing after the value.
    STRICT,
};

// "c" or "strict"; anything else throws std::invalid_argument.
Numbers numbers_from_string(const std::string& name);
std::string numbers_to_string(Numbers numbers);

// "string", "int64", "float64", "bool", "null"; "unknown" outside the enumeration.
std::string dtype_to_string(DType dtype);

// Reads a cast target name: exactly "string", "int64", "float64" or "bool".
// Every other text gives NULL_TYPE, meaning "no valid target".
DType dtype_from_string(const std::string& name);

// The type of values a name stands for ("string", "int64", "float64" or
// "bool", exactly): every argument that takes a type by name reads it here.
// Any other name throws std::invalid_argument "Unknown " + what + ": 'name'
// (use string, int64, float64 or bool)".
DType storing_dtype(const std::string& name, const std::string& what);
// The same for a type given as a DType: NULL_TYPE (no values) is refused alike.
DType storing_dtype(DType dtype, const std::string& what);

}  // namespace tolvi
