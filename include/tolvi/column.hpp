#pragma once
// A named, typed column of cells with a per-row null flag.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tolvi/bitmap.hpp"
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
//
// A mostly-null column built by the library keeps the values of its non-null
// rows only (compact()): a null row then costs its bit in the mask. data()
// and null_mask() still show one value or flag per row, made on first use and
// kept; texts() makes its views per call.

// Values of an INT64 or FLOAT64 column kept in memory that belongs to someone
// else (an imported Arrow buffer), which `owner` keeps alive: one value per
// row. They are never written: the column makes its own vector of them when
// it needs one.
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
    // rejected with std::invalid_argument. It is never compact.
    Column(const std::string& name, DType dtype, ForeignValues values, Bitmap nulls);

    // Columns as the library's operations build them: `values` holds one
    // value per row (the type's placeholder at null rows, which a mostly-null
    // column drops) or one per non-null row, in row order; any other length
    // is rejected as above. A mostly-null column keeps the values of its
    // non-null rows only, any other one value per row.
    static Column from_values(const std::string& name, DType dtype, ColumnData values, Bitmap nulls);
    static Column from_texts(const std::string& name, TextCells texts, Bitmap nulls);
    // Whether a column of `rows` rows, `nulls` of them null, keeps its values
    // compactly: more than half of its rows are null.
    static bool stores_compact(std::size_t nulls, std::size_t rows) { return nulls > rows - nulls; }

    Column(const Column& other);
    Column& operator=(const Column& other);
    Column(Column&&) noexcept = default;
    Column& operator=(Column&&) noexcept = default;
    ~Column() = default;

    const std::string& name() const { return name_; }
    DType dtype() const { return dtype_; }
    std::size_t size() const { return storage_->nulls.size(); }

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

    // Where the values of an INT64 or FLOAT64 column lie one per row: the
    // foreign values as they are, else data() (which a compact column makes
    // on first use and keeps); nullptr for other types and empty columns.
    const void* values_address() const;

    // The stored strings of a STRING column as views: its own packed texts,
    // or a packed copy of its strings. Runs the consistency check; throws
    // std::logic_error "Column does not store strings" for other storage.
    std::shared_ptr<const TextCells> texts() const;
    // One flag per row, true for null.
    const std::vector<bool>& null_mask() const;

    // ---- The storage as it is held, for the library's own operations ----

    // The null flags, 64 rows to a word.
    const Bitmap& null_bits() const { return storage_->nulls; }
    // True when the stored values are those of the non-null rows only.
    bool compact() const { return storage_->compact; }
    // The stored values of a column that does not hold packed texts: one per
    // row, or one per non-null row when compact(); foreign values are
    // copied into the column's vector first, as data() does. Runs the
    // consistency check; packed texts throw std::logic_error "Column stores
    // packed texts".
    const ColumnData& stored_values() const;
    // The texts of a STRING column as views, one per row, or one per non-null
    // row when compact(). Fails as texts() does.
    std::shared_ptr<const TextCells> stored_texts() const;
    // Where the value of non-null row i is in the stored values.
    std::size_t value_index(std::size_t i) const;

    // Pinning gives the caller the right to write the stored values in place
    // (through data()) for as long as the pin lasts: the storage is made
    // private to this column first and stays at its address. Pins nest.
    void pin();
    void unpin();
    bool pinned() const { return storage_->pins != 0; }

    Column clone() const;

    // Bytes this column holds: the object, its name, its mask and values, and
    // what it made on demand (strings, flags). Storage shared with copies of
    // the column, and text blocks shared with other columns, are counted in
    // full by each column that refers to them; so are foreign values (the
    // adopted buffer's values, not the rest of what their owner holds).
    std::uint64_t memory_usage() const;

    // Throws std::logic_error when the type and the storage disagree.
    void assert_type_consistency() const;

private:
    // One of four forms. Plain: `data` holds one value per row (strings for
    // STRING). Packed: `texts` holds one view per row. Compact: `texts`
    // (STRING) or `present` holds the values of the non-null rows. Foreign:
    // `foreign` holds one value per row (INT64, FLOAT64). The last three make
    // `data` on first use of data() and keep it.
    struct Storage {
        Bitmap nulls;
        ColumnData data;
        std::shared_ptr<const TextCells> texts;
        ColumnData present;
        bool compact = false;
        std::shared_ptr<const ForeignValues> foreign;
        std::size_t foreign_alternative = 0;  // the ColumnData index of the foreign values
        std::size_t pins = 0;

        // Made on demand, once, however many callers ask at the same time;
        // the flags tell memory_usage() what exists.
        std::once_flag data_once;
        std::atomic<bool> data_made{false};
        std::once_flag bools_once;
        std::atomic<bool> bools_made{false};
        std::vector<bool> bools;  // null_mask(), kept up to date by appends
        std::once_flag ranks_once;
        std::atomic<bool> ranks_made{false};
        std::vector<std::size_t> ranks;  // compact: non-null rows before each block of rows

        bool plain() const { return !texts && !compact && !foreign; }
    };

    explicit Column(const std::string& name, DType dtype, std::shared_ptr<Storage> storage);

    // Index of the storage alternative the column holds (1 for packed texts).
    std::size_t storage_alternative() const;
    // Makes `data` from packed, compact or foreign storage (once).
    static void make_data(Storage& storage);
    // Turns any form into the plain one, for appending and pinning.
    static void make_plain(Storage& storage);

    // The storage, made private to this column first when it is shared.
    Storage& own();
    static std::shared_ptr<Storage> copy_of(const Storage& storage);

    std::string name_;
    DType dtype_;
    std::shared_ptr<Storage> storage_;
};

}  // namespace tolvi
