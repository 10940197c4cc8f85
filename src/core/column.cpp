#include "tolvi/column.hpp"

#include <algorithm>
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

[[noreturn]] void throw_length_mismatch() {
    throw std::invalid_argument("Column data length does not match null mask length");
}

std::vector<std::string> strings_of(const TextCells& texts) {
    return std::vector<std::string>(texts.cells().begin(), texts.cells().end());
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
    : name_(name), dtype_(dtype), storage_(std::make_shared<Storage>(empty_storage(dtype), std::vector<bool>{})) {}

Column::Column(const std::string& name, DType dtype, ColumnData data, std::vector<bool> null_mask)
    : name_(name), dtype_(dtype), storage_(std::make_shared<Storage>(std::move(data), std::move(null_mask))) {
    const auto& st = *storage_;
    const std::size_t values = std::visit(
        [&st](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return st.null_mask.size();
            } else {
                return v.size();
            }
        },
        st.data);
    if (values != st.null_mask.size()) throw_length_mismatch();
}

Column::Column(const std::string& name, TextCells texts, std::vector<bool> null_mask)
    : name_(name),
      dtype_(DType::STRING),
      storage_(std::make_shared<Storage>(std::make_shared<const TextCells>(std::move(texts)), std::move(null_mask))) {
    if (storage_->texts->size() != storage_->null_mask.size()) throw_length_mismatch();
}

Column::Column(const std::string& name, DType dtype, ForeignValues values, std::vector<bool> null_mask)
    : name_(name), dtype_(dtype) {
    if (dtype != DType::INT64 && dtype != DType::FLOAT64) {
        throw std::invalid_argument("Foreign values must be int64 or float64");
    }
    if (values.size != null_mask.size()) throw_length_mismatch();
    storage_ = std::make_shared<Storage>(std::make_shared<const ForeignValues>(std::move(values)),
                                         static_cast<std::size_t>(storage_index(dtype)), std::move(null_mask));
}

// Packed texts and foreign values are never written, so a copy shares them;
// a vector already made from them is not copied along (the copy makes its
// own when asked).
std::shared_ptr<Column::Storage> Column::copy_of(const Storage& storage) {
    if (storage.texts) return std::make_shared<Storage>(storage.texts, storage.null_mask);
    if (storage.foreign) return std::make_shared<Storage>(storage.foreign, storage.foreign_alternative, storage.null_mask);
    return std::make_shared<Storage>(storage.data, storage.null_mask);
}

// A pinned storage may be written through an exported view at any time, so
// a copy must not share it.
Column::Column(const Column& other)
    : name_(other.name_),
      dtype_(other.dtype_),
      storage_(other.pinned() ? copy_of(*other.storage_) : other.storage_) {}

Column& Column::operator=(const Column& other) {
    if (this != &other) {
        Column copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Column::Storage& Column::own() {
    if (storage_.use_count() > 1) storage_ = copy_of(*storage_);
    return *storage_;
}

// Makes the strings of packed texts or the vector of foreign values, once,
// however many callers ask at the same time.
void Column::make_strings(Storage& storage) {
    std::call_once(storage.unpacked, [&storage] {
        if (storage.texts) {
            storage.data = strings_of(*storage.texts);
        } else if (storage.foreign_alternative == static_cast<std::size_t>(storage_index(DType::INT64))) {
            const auto* v = static_cast<const std::int64_t*>(storage.foreign->values);
            storage.data = std::vector<std::int64_t>(v, v + storage.foreign->size);
        } else {
            const auto* v = static_cast<const double*>(storage.foreign->values);
            storage.data = std::vector<double>(v, v + storage.foreign->size);
        }
    });
}

void Column::unpack(Storage& storage) {
    if (!storage.texts && !storage.foreign) return;
    make_strings(storage);
    storage.texts.reset();
    storage.foreign.reset();
}

// Values written through data() must be the column's values, so a pinned
// column holds one string per cell.
void Column::pin() {
    Storage& st = own();
    unpack(st);
    st.pins += 1;
}

void Column::unpin() {
    if (storage_->pins != 0) storage_->pins -= 1;
}

std::size_t Column::storage_alternative() const {
    if (storage_->texts) return 1;
    if (storage_->foreign) return storage_->foreign_alternative;
    return storage_->data.index();
}

void Column::assert_type_consistency() const {
    if (static_cast<int>(storage_alternative()) != storage_index(dtype_)) {
        throw std::logic_error("Column type inconsistency: dtype does not match data variant");
    }
}

bool Column::is_null(std::size_t i) const {
    const auto& mask = storage_->null_mask;
    if (i >= mask.size()) throw std::out_of_range("Column index out of range");
    return mask[i];
}

CellValue Column::at(std::size_t i) const {
    assert_type_consistency();
    const auto& mask = storage_->null_mask;
    if (i >= mask.size()) throw std::out_of_range("Column index out of range");
    if (mask[i]) return std::monostate{};
    if (storage_->texts) return std::string((*storage_->texts)[i]);
    if (const auto& foreign = storage_->foreign) {
        if (dtype_ == DType::INT64) return static_cast<const std::int64_t*>(foreign->values)[i];
        return static_cast<const double*>(foreign->values)[i];
    }
    return std::visit(
        [i](const auto& v) -> CellValue {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return std::monostate{};
            } else {
                return CellValue(v[i]);
            }
        },
        storage_->data);
}

void Column::push_back(const CellValue& value) {
    assert_type_consistency();
    if (pinned()) {
        throw std::logic_error("Cannot append to a column while its values are exported");
    }
    // Unpacking changes nothing a caller can see. A string column rejects no
    // value; a column of foreign values may reject one, after an unpacking
    // that changed nothing a caller can see.
    if (storage_->texts || storage_->foreign) unpack(own());
    // Convert before touching the storage, so a rejected value changes nothing
    // (not even the sharing).
    const bool is_null_value = value.index() == 0;
    std::visit(
        [&](const auto& current) {
            using S = std::decay_t<decltype(current)>;
            if constexpr (!std::is_same_v<S, std::monostate>) {
                auto converted = convert_cell<typename S::value_type>(value, dtype_);
                Storage& st = own();
                auto& v = std::get<S>(st.data);
                v.push_back(std::move(converted));
                try {
                    st.null_mask.push_back(is_null_value);
                } catch (...) {
                    v.pop_back();
                    throw;
                }
            } else {
                own().null_mask.push_back(is_null_value);
            }
        },
        storage_->data);
}

void Column::push_null() { push_back(CellValue{}); }

void Column::set_name(const std::string& name) { name_ = name; }

void Column::set_dtype(DType dtype) { dtype_ = dtype; }

const ColumnData& Column::data() const {
    assert_type_consistency();
    Storage& st = *storage_;
    if (st.texts || st.foreign) make_strings(st);
    return st.data;
}

const void* Column::values_address() const {
    assert_type_consistency();
    if (storage_->foreign) return storage_->foreign->size == 0 ? nullptr : storage_->foreign->values;
    if (const auto* v = std::get_if<std::vector<std::int64_t>>(&storage_->data)) return v->empty() ? nullptr : v->data();
    if (const auto* v = std::get_if<std::vector<double>>(&storage_->data)) return v->empty() ? nullptr : v->data();
    return nullptr;
}

std::shared_ptr<const TextCells> Column::texts() const {
    assert_type_consistency();
    if (storage_->texts) return storage_->texts;
    const auto* strings = std::get_if<std::vector<std::string>>(&storage_->data);
    if (strings == nullptr) throw std::logic_error("Column does not store strings");
    TextCellsBuilder packed;
    packed.reserve(strings->size());
    for (const auto& s : *strings) packed.add(s);
    return std::make_shared<const TextCells>(std::move(packed).finish());
}

Column Column::clone() const {
    assert_type_consistency();
    return Column(*this);
}

std::uint64_t Column::memory_usage() const {
    assert_type_consistency();
    const auto& st = *storage_;
    std::uint64_t total = sizeof(Column) + name_.capacity() + st.null_mask.capacity() / 8;
    if (st.foreign) return total + st.foreign->size * 8;  // as a vector of them would hold them
    if (st.texts) {
        // As the strings made from the packed texts would hold them.
        const std::size_t inline_capacity = std::string().capacity();
        total += st.texts->size() * sizeof(std::string);
        for (const auto text : st.texts->cells()) total += std::max(text.size(), inline_capacity);
        return total;
    }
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
        st.data);
    return total;
}

}  // namespace tolvi
