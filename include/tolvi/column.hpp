#pragma once
// A named, typed column of cells with a per-row null flag.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tolvi/text_cells.hpp"
#include "tolvi/types.hpp"

namespace tolvi {

// A column is a value: copies never affect each other. Copies share their
// storage until one of them appends (copy on write), so copying a column is
// cheap. A pinned column (one whose values are exported for writing in
// place) never shares its storage and refuses to append.
//
// A STRING column holds its texts either one std::string per cell or packed
// as views into shared blocks (TextCells); the packed form is what the reader
// and the cleaning operations build. data() shows both as a vector of
// strings (a packed column makes that vector on first use).
// Values of an INT64 or FLOAT64 column kept in memory that belongs to someone
// else (an imported Arrow buffer), which `owner` keeps alive. They are never
// written: the column makes its own vector of them when it needs one.
struct ForeignValues {
    std::shared_ptr<const void> owner;
    const void* values = nullptr;  // `size` int64 or double values
    std::size_t size = 0;
};

class Column {
public:
    // An empty column whose storage matches `dtype` (no storage for NULL_TYPE
    // and for values outside the enumeration).
    Column(const std::string& name, DType dtype);

    // Takes the storage over. The type is not compared with the storage (the
    // next checking operation detects a mismatch), but a value vector whose
    // length differs from the mask's is rejected with std::invalid_argument.
    Column(const std::string& name, DType dtype, ColumnData data, std::vector<bool> null_mask);

    // A STRING column of packed texts (the empty text at null rows); a length
    // that differs from the mask's is rejected as above.
    Column(const std::string& name, TextCells texts, std::vector<bool> null_mask);

    // An INT64 or FLOAT64 column over foreign values (the placeholder at null
    // rows); another type or a length that differs from the mask's is
    // rejected with std::invalid_argument.
    Column(const std::string& name, DType dtype, ForeignValues values, std::vector<bool> null_mask);

    Column(const Column& other);
    Column& operator=(const Column& other);
    Column(Column&&) noexcept = default;
    Column& operator=(Column&&) noexcept = default;
    ~Column() = default;

    const std::string& name() const { return name_; }
    DType dtype() const { return dtype_; }
    std::size_t size() const { return storage_->null_mask.size(); }

    // Throws std::out_of_range "Column index out of range".
    bool is_null(std::size_t i) const;

    // The cell at row i; null for null rows and for every row of a NULL_TYPE column.
    CellValue at(std::size_t i) const;

    // Appends one row, converting the value to the column's type. A string
    // value is rejected by INT64, FLOAT64 and BOOL columns, and a NaN,
    // infinite or out-of-range double by INT64 columns (std::invalid_argument,
    // column unchanged). A pinned column throws std::logic_error.
    void push_back(const CellValue& value);
    void push_null();

    void set_name(const std::string& name);
    // Replaces the type label only; the storage is not converted.
    void set_dtype(DType dtype);

    // Foreign values are copied into the vector on the first call.
    const ColumnData& data() const;

    // The first stored value of an INT64 or FLOAT64 column, foreign or not,
    // without copying anything; nullptr for other types and empty columns.
    const void* values_address() const;

    // The stored strings of a STRING column as views: its own packed texts,
    // or a packed copy of its strings. Runs the consistency check; throws
    // std::logic_error "Column does not store strings" for other storage.
    std::shared_ptr<const TextCells> texts() const;
    const std::vector<bool>& null_mask() const { return storage_->null_mask; }

    // Pinning gives the caller the right to write the stored values in place
    // (through data()) for as long as the pin lasts: the storage is made
    // private to this column first and stays at its address. Pins nest.
    void pin();
    void unpin();
    bool pinned() const { return storage_->pins != 0; }

    Column clone() const;

    // Byte estimate from capacities: object, name, mask bits / 8, storage.
    std::uint64_t memory_usage() const;

    // Throws std::logic_error when the type and the storage disagree.
    void assert_type_consistency() const;

private:
    struct Storage {
        Storage(ColumnData data, std::vector<bool> null_mask) : data(std::move(data)), null_mask(std::move(null_mask)) {}
        Storage(std::shared_ptr<const TextCells> texts, std::vector<bool> null_mask)
            : texts(std::move(texts)), null_mask(std::move(null_mask)) {}
        Storage(std::shared_ptr<const ForeignValues> foreign, std::size_t alternative, std::vector<bool> null_mask)
            : foreign(std::move(foreign)), foreign_alternative(alternative), null_mask(std::move(null_mask)) {}

        // Packed texts and foreign values leave `data` empty until data()
        // first asks for it.
        ColumnData data;
        std::shared_ptr<const TextCells> texts;
        std::shared_ptr<const ForeignValues> foreign;
        std::size_t foreign_alternative = 0;  // the ColumnData index of the foreign values
        std::once_flag unpacked;
        std::vector<bool> null_mask;
        std::size_t pins = 0;
    };

    // Index of the storage alternative the column holds (1 for packed texts).
    std::size_t storage_alternative() const;
    // Fills `data` from packed texts or foreign values (once) and keeps both.
    static void make_strings(Storage& storage);
    // Turns packed texts into one string per cell and foreign values into
    // the column's own vector, for appending and pinning.
    void unpack(Storage& storage);

    // The storage, made private to this column first when it is shared.
    Storage& own();
    static std::shared_ptr<Storage> copy_of(const Storage& storage);

    std::string name_;
    DType dtype_;
    std::shared_ptr<Storage> storage_;
};

}  // namespace tolvi
