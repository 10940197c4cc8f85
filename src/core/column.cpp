#include "tolvi/column.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "tolvi/cell_text.hpp"

namespace tolvi {
namespace {

ColumnData empty_storage(DType dtype) {
    switch (dtype) {
        case DType::STRING: return std::vector<std::string>{};
        case DType::INT64: return std::vector<std::int64_t>{};
        case DType::FLOAT64: return std::vector<double>{};
        case DType::BOOL: return std::vector<bool>{};
        default: return std::monostate{};
    }
}

// Storage alternative index that belongs to a type; 0 (no storage) for NULL_TYPE.
// Values outside the enumeration have none, hence -1.
int storage_index(DType dtype) {
    switch (dtype) {
        case DType::STRING:
        case DType::INT64:
        case DType::FLOAT64:
        case DType::BOOL: return static_cast<int>(dtype) + 1;
        case DType::NULL_TYPE: return 0;
    }
    return -1;
}

[[noreturn]] void throw_string_rejected(DType dtype) {
    throw std::invalid_argument("String value cannot be stored in a column of type: " +
                                dtype_to_string(dtype));
}

std::int64_t double_to_int64(double v) {
    // Truncation is defined only for finite values whose truncation fits; NaN fails both tests.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
        throw std::invalid_argument("Double value cannot be stored in an int64 column: " +
                                    double_to_text(v));
    }
    return static_cast<std::int64_t>(v);
}

template <class T>
T convert_cell(const CellValue& value, DType dtype) {
    return std::visit(
        [dtype](const auto& v) -> T {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return T{};
            } else if constexpr (std::is_same_v<T, std::string>) {
                if constexpr (std::is_same_v<V, std::string>) return v;
                else if constexpr (std::is_same_v<V, std::int64_t>) return int_to_text(v);
                else if constexpr (std::is_same_v<V, double>) return double_to_text(v);
                else return bool_to_text(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                // Text is parsed by the caller (reader, cast); storing 0 here would
                // silently invent a value.
                throw_string_rejected(dtype);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                if constexpr (std::is_same_v<V, double>) return double_to_int64(v);
                else return static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return static_cast<double>(v);
            } else {  // bool
                if constexpr (std::is_same_v<V, double>) return v != 0.0;  // NaN gives true
                else return v != 0;
            }
        },
        value);
}

template <class T>
std::uint64_t vector_bytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

}  // namespace

Column::Column(const std::string& name, DType dtype)
    : name_(name), dtype_(dtype), data_(empty_storage(dtype)) {}

Column::Column(const std::string& name, DType dtype, ColumnData data, std::vector<bool> null_mask)
    : name_(name), dtype_(dtype), data_(std::move(data)), null_mask_(std::move(null_mask)) {
    const std::size_t values = std::visit(
        [this](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return null_mask_.size();
            } else {
                return v.size();
            }
        },
        data_);
    if (values != null_mask_.size()) {
        throw std::invalid_argument("Column data length does not match null mask length");
    }
}

void Column::assert_type_consistency() const {
    if (static_cast<int>(data_.index()) != storage_index(dtype_)) {
        throw std::logic_error("Column type inconsistency: dtype does not match data variant");
    }
}

bool Column::is_null(std::size_t i) const {
    if (i >= null_mask_.size()) throw std::out_of_range("Column index out of range");
    return null_mask_[i];
}

CellValue Column::at(std::size_t i) const {
    assert_type_consistency();
    if (i >= null_mask_.size()) throw std::out_of_range("Column index out of range");
    if (null_mask_[i]) return std::monostate{};
    return std::visit(
        [i](const auto& v) -> CellValue {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return std::monostate{};
            } else {
                return CellValue(v[i]);
            }
        },
        data_);
}

void Column::push_back(const CellValue& value) {
    assert_type_consistency();
    std::visit(
        [&](auto& v) {
            using S = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<S, std::monostate>) {
                v.push_back(convert_cell<typename S::value_type>(value, dtype_));
                try {
                    null_mask_.push_back(value.index() == 0);
                } catch (...) {
                    v.pop_back();
                    throw;
                }
            } else {
                null_mask_.push_back(value.index() == 0);
            }
        },
        data_);
}

void Column::push_null() { push_back(CellValue{}); }

void Column::set_name(const std::string& name) { name_ = name; }

void Column::set_dtype(DType dtype) { dtype_ = dtype; }

const ColumnData& Column::data() const {
    assert_type_consistency();
    return data_;
}

Column Column::clone() const {
    assert_type_consistency();
    return Column(name_, dtype_, data_, null_mask_);
}

std::uint64_t Column::memory_usage() const {
    assert_type_consistency();
    std::uint64_t total = sizeof(Column) + name_.capacity() + null_mask_.capacity() / 8;
    std::visit(
        [&total](const auto& v) {
            using S = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<S, std::vector<std::string>>) {
                total += vector_bytes(v);
                for (const auto& s : v) total += s.capacity();
            } else if constexpr (std::is_same_v<S, std::vector<bool>>) {
                total += v.capacity() / 8;
            } else if constexpr (!std::is_same_v<S, std::monostate>) {
                total += vector_bytes(v);
            }
        },
        data_);
    return total;
}

}  // namespace tolvi
