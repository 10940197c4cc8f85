#include "tolvi/types.hpp"

namespace tolvi {

std::string dtype_to_string(DType dtype) {
    switch (dtype) {
        case DType::STRING: return "string";
        case DType::INT64: return "int64";
        case DType::FLOAT64: return "float64";
        case DType::BOOL: return "bool";
        case DType::NULL_TYPE: return "null";
    }
    return "unknown";
}

DType dtype_from_string(const std::string& name) {
    if (name == "string") return DType::STRING;
    if (name == "int64") return DType::INT64;
    if (name == "float64") return DType::FLOAT64;
    if (name == "bool") return DType::BOOL;
    return DType::NULL_TYPE;
}

}  // namespace tolvi
