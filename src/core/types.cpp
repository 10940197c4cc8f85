/*
 * Converts the DType and Numbers enums to and from their text names. The storing_dtype overloads
 * accept only the four dtypes a column stores, and otherwise throw invalid_argument with the given
 * `what` and the accepted names. dtype_from_string turns any name it does not know into NULL_TYPE,
 * which storing_dtype(name) then reports as an error.
 */
#include "tolvi/types.hpp"

#include <stdexcept>

#include "core/message_text.hpp"

namespace tolvi {

std::string dtype_to_string(DType dtype) {
    switch (dtype) {
        case DType::STRING: return "string";
        case DType::INT64: return "int64";
        case DType::FLOAT64: return "float64";
        case DType::BOOL: return "bool";
        case DType::NULL_TYPE: return "null";
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return "unknown";
}

DType dtype_from_string(const std::string& name) {
    if (name == "string") return DType::STRING;
    if (name == "int64") return DType::INT64;
    if (name == "float64") return DType::FLOAT64;
    if (name == "bool") return DType::BOOL;
    // "null" and any unrecognised name both give NULL_TYPE, so a caller cannot tell them apart
    // from the result.
    return DType::NULL_TYPE;
}

namespace {

const char* const kStoringNames = "use string, int64, float64 or bool";

}  // namespace

DType storing_dtype(const std::string& name, const std::string& what) {
    const DType dtype = dtype_from_string(name);
    if (dtype == DType::NULL_TYPE)
        throw std::invalid_argument("Unknown " + what + ": '" + detail::message_text(name) + "' (" + kStoringNames + ")");
    return dtype;
}

DType storing_dtype(DType dtype, const std::string& what) {
    if (dtype == DType::STRING || dtype == DType::INT64 || dtype == DType::FLOAT64 || dtype == DType::BOOL) return dtype;
    throw std::invalid_argument("Unknown " + what + ": " + dtype_to_string(dtype) + " (" + kStoringNames +
                                "; no column stores values of " + dtype_to_string(dtype) + ")");
}

Numbers numbers_from_string(const std::string& name) {
    if (name == "c") return Numbers::C;
    if (name == "strict") return Numbers::STRICT;
    throw std::invalid_argument("numbers must be one of 'c', 'strict', not '" + detail::message_text(name) + "'");
}

// Any value other than STRICT is spelled "c".
std::string numbers_to_string(Numbers numbers) { return numbers == Numbers::STRICT ? "strict" : "c"; }

}  // namespace tolvi
