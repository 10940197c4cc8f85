#pragma once
// A named, typed column of cells with a per-row null flag.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvi/types.hpp"

namespace tolvi {

class Column {
public:
    // An empty column whose storage matches `dtype` (no storage for NULL_TYPE
    // and for values outside the enumeration).
    Column(const std::string& name, DType dtype);

    // Takes the storage over. The type is not compared with the storage (the
    // next checking operation detects a mismatch), but a value vector whose
    // length differs from the mask's is rejected with std::invalid_argument.
    Column(const std::string& name, DType dtype, ColumnData data, std::vector<bool> null_mask);

    const std::string& name() const { return name_; }
    DType dtype() const { return dtype_; }
    std::size_t size() const { return null_mask_.size(); }

    // Throws std::out_of_range "Column index out of range".
    bool is_null(std::size_t i) const;

    // The cell at row i; null for null rows and for every row of a NULL_TYPE column.
    CellValue at(std::size_t i) const;

    // Appends one row, converting the value to the column's type. A string
    // value is rejected by INT64, FLOAT64 and BOOL columns, and a NaN,
    // infinite or out-of-range double by INT64 columns (std::invalid_argument,
    // column unchanged).
    void push_back(const CellValue& value);
    void push_null();

    void set_name(const std::string& name);
    // Replaces the type label only; the storage is not converted.
    void set_dtype(DType dtype);

    const ColumnData& data() const;
    const std::vector<bool>& null_mask() const { return null_mask_; }

    Column clone() const;

    // Byte estimate from capacities: object, name, mask bits / 8, storage.
    std::uint64_t memory_usage() const;

    // Throws std::logic_error when the type and the storage disagree.
    void assert_type_consistency() const;

private:
    std::string name_;
    DType dtype_;
    ColumnData data_;
    std::vector<bool> null_mask_;
};

}  // namespace tolvi
