/*
 * Column keeps a name and a dtype beside a shared Storage that holds the null bitmap and the
 * values in one primary form: a plain vector with one entry per row, a compact vector of the
 * present rows only, packed TextCells, or an adopted foreign buffer. Forms built from the primary
 * one (the per-row vector, the rank table, the bool mask) are made lazily under std::call_once, so
 * that const readers can share one storage. Copies share the storage; every write first calls
 * own() to detach a shared storage, and make_plain() turns it into the plain form. Pinned storage,
 * whose values are exported, is never shared and refuses appends.
 */
#include "tolvi/column.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/convert_cell.hpp"
#include "core/present_values.hpp"
#include "tolvi/value_to_text.hpp"

namespace tolvi {
namespace {

// An empty vector of the type's storage alternative; NULL_TYPE, and any value outside the
// enumeration, keep no values and get monostate.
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
    // The result is compared with the variant index of the held storage, so the four value types
    // must be declared in the same order as their ColumnData alternatives after monostate.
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


[[noreturn]] void throw_string_rejected(DType dtype) {
    throw std::invalid_argument("String value cannot be stored in a column of type: " +
                                dtype_to_string(dtype));
}

// The value as stored in a column of T. Text is parsed by the caller (reader,
// cast); storing 0 for it here would silently invent a value.
template <class T>
T stored_value(const CellValue& value, DType dtype) {
    // Starts value-initialised; convert_cell fills it only when it returns VALUE.
    T out{};
    switch (detail::convert_cell(value, detail::TextCell::REFUSED, out)) {
        case detail::CellConversion::VALUE: break;
        case detail::CellConversion::TEXT_REFUSED: throw_string_rejected(dtype);
        // Only a double stored into an int64 column ends here, so the value surely holds a double.
        case detail::CellConversion::OUT_OF_RANGE:
            throw std::invalid_argument("Double value cannot be stored in an int64 column: " +
                                        double_to_text(std::get<double>(value)));
    }
    return out;
}

// Heap bytes of a string: none while it fits in the object.
std::uint64_t heap_bytes(const std::string& s) {
    // A default string's capacity is its in-object buffer; a larger capacity means a heap block of
    // capacity + 1 bytes, the extra byte holding the terminator.
    static const std::size_t inline_capacity = std::string().capacity();
    return s.capacity() > inline_capacity ? s.capacity() + 1 : 0;
}

std::uint64_t allocated_bytes(const ColumnData& data) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using S = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<S, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<S, std::vector<bool>>) {
                // vector<bool> packs one bit per element, so its capacity in elements is divided
                // by 8 to get bytes.
                return v.capacity() / 8;
            } else {
                // Unused capacity counts too, because it is allocated; strings add their own heap
                // blocks on top of the object array.
                std::uint64_t total = v.capacity() * sizeof(typename S::value_type);
                if constexpr (std::is_same_v<S, std::vector<std::string>>) {
                    for (const auto& s : v) total += heap_bytes(s);
                }
                return total;
            }
        },
        data);
}

std::size_t length_of(const ColumnData& data, std::size_t rows) {
    return std::visit(
        [rows](const auto& v) -> std::size_t {
            // No storage has no vector to measure, so its length is taken to be the mask's and
            // always passes the length checks.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) return rows;
            else return v.size();
        },
        data);
}

// f applied to the value vector; no storage stays none.
template <class F>
ColumnData map_values(const ColumnData& data, F f) {
    return std::visit(
        [&f](const auto& v) -> ColumnData {
            // Monostate passes through unchanged, so f is only ever called with a real vector.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) return v;
            else return f(v);
        },
        data);
}

// Foreign values copied into a vector of their type (alternative `index`).
ColumnData foreign_vector(const ForeignValues& foreign, std::size_t index) {
    // The alternative was set from the dtype by the foreign constructor, which accepts only INT64
    // and FLOAT64, so anything that is not the int64 alternative is read as doubles.
    if (index == static_cast<std::size_t>(storage_index(DType::INT64))) {
        const auto* v = static_cast<const std::int64_t*>(foreign.values);
        return std::vector<std::int64_t>(v, v + foreign.size);
    }
    const auto* v = static_cast<const double*>(foreign.values);
    return std::vector<double>(v, v + foreign.size);
}

// Mask words per entry of the rank table of a compact column.
constexpr std::size_t kRankBlockWords = 8;

// Number of clear bits in a word, that is of present rows; a word holding 3 nulls gives kWordBits
// - 3.
std::size_t clear_bits(Bitmap::Word w) { return Bitmap::kWordBits - static_cast<std::size_t>(std::popcount(w)); }

}  // namespace

// Adopts a ready storage as it is; the other constructors and the factories go through here.
Column::Column(const std::string& name, DType dtype, std::shared_ptr<Storage> storage)
    : name_(name), dtype_(dtype), storage_(std::move(storage)) {}

Column::Column(const std::string& name, DType dtype) : Column(name, dtype, std::make_shared<Storage>()) {
    storage_->data = empty_storage(dtype);
}

// For NULL_TYPE the monostate data takes the mask's length, so only the mask decides the row
// count.
Column::Column(const std::string& name, DType dtype, ColumnData data, std::vector<bool> null_mask)
    : Column(name, dtype, std::make_shared<Storage>()) {
    if (length_of(data, null_mask.size()) != null_mask.size()) throw_length_mismatch();
    storage_->nulls = Bitmap(null_mask);
    storage_->data = std::move(data);
}

// Packed texts given here hold one cell per row: compact stays false.
Column::Column(const std::string& name, TextCells texts, std::vector<bool> null_mask)
    : Column(name, DType::STRING, std::make_shared<Storage>()) {
    if (texts.size() != null_mask.size()) throw_length_mismatch();
    storage_->nulls = Bitmap(null_mask);
    storage_->texts = std::make_shared<const TextCells>(std::move(texts));
}

Column::Column(const std::string& name, DType dtype, ForeignValues values, Bitmap nulls)
    : Column(name, dtype, std::make_shared<Storage>()) {
    if (dtype != DType::INT64 && dtype != DType::FLOAT64) {
        throw std::invalid_argument("Foreign values must be int64 or float64");
    }
    if (values.size != nulls.size()) throw_length_mismatch();
    storage_->nulls = std::move(nulls);
    storage_->foreign = std::make_shared<const ForeignValues>(std::move(values));
    // Recorded so that storage_alternative() and foreign_vector() can tell which vector the buffer
    // stands for without the dtype.
    storage_->foreign_alternative = static_cast<std::size_t>(storage_index(dtype));
}

Column Column::from_values(const std::string& name, DType dtype, ColumnData values, Bitmap nulls) {
    // Strings are packed into TextCells and kept in that form; from_texts marks the column STRING,
    // so the requested dtype is put back afterwards.
    if (auto* strings = std::get_if<std::vector<std::string>>(&values)) {
        TextCellsBuilder texts;
        texts.reserve(strings->size());
        for (const auto& s : *strings) texts.add(s);
        Column column = from_texts(name, std::move(texts).finish(), std::move(nulls));
        column.dtype_ = dtype;
        return column;
    }
    const std::size_t rows = nulls.size();
    const std::size_t null_rows = nulls.count();
    const std::size_t present = rows - null_rows;
    const std::size_t given = length_of(values, rows);
    // Values may come one per row or one per present row: with 5 rows of which 2 are null, both 5
    // and 3 values are accepted, any other count throws.
    if (given != rows && given != present) throw_length_mismatch();
    auto storage = std::make_shared<Storage>();
    // No storage (NULL_TYPE) has nothing to keep compactly.
    if (values.index() != 0 && stores_compact(null_rows, rows)) {
        // Compact form was chosen but one value per row was given, so the entries of the null rows
        // are dropped.
        if (given != present) values = map_values(values, [&nulls](const auto& v) { return detail::present_values(v, nulls); });
        storage->present = std::move(values);
        storage->compact = true;
    } else {
        // Dense form was chosen but only present values were given, so they are spread out to one
        // entry per row.
        if (given != rows) values = map_values(values, [&nulls](const auto& v) { return detail::dense_values(v, nulls); });
        storage->data = std::move(values);
    }
    storage->nulls = std::move(nulls);
    return Column(name, dtype, std::move(storage));
}

Column Column::from_texts(const std::string& name, TextCells texts, Bitmap nulls) {
    const std::size_t rows = nulls.size();
    const std::size_t null_rows = nulls.count();
    const std::size_t present = rows - null_rows;
    if (texts.size() != rows && texts.size() != present) throw_length_mismatch();
    auto storage = std::make_shared<Storage>();
    // Whether the texts are kept for present rows only is decided from the null count, the same
    // way as for other values.
    storage->compact = stores_compact(null_rows, rows);
    if (storage->compact && texts.size() != present) {
        // With 5 rows and 2 nulls, 5 cells given become the 3 cells of the present rows.
        texts = texts.with_cells(detail::present_values(texts.cells(), nulls));
    } else if (!storage->compact && texts.size() != rows) {
        texts = texts.with_cells(detail::dense_values(texts.cells(), nulls));
    }
    storage->texts = std::make_shared<const TextCells>(std::move(texts));
    storage->nulls = std::move(nulls);
    return Column(name, DType::STRING, std::move(storage));
}

// Packed texts, compact and foreign values are never written, so a copy
// shares or copies them; what was made from them is not copied along (the
// copy makes its own when asked).
std::shared_ptr<Column::Storage> Column::copy_of(const Storage& storage) {
    // A fresh Storage also has fresh once-flags, so the copy builds its derived forms again on
    // first use.
    auto copy = std::make_shared<Storage>();
    copy->nulls = storage.nulls;
    copy->texts = storage.texts;
    copy->present = storage.present;
    copy->compact = storage.compact;
    copy->foreign = storage.foreign;
    copy->foreign_alternative = storage.foreign_alternative;
    // The data vector is copied only while it is the primary form; when it was derived from
    // another form, the copy derives it again if asked.
    if (storage.plain()) copy->data = storage.data;
    return copy;
}

// A pinned storage may be written through an exported view at any time, so
// a copy must not share it.
Column::Column(const Column& other)
    : name_(other.name_),
      dtype_(other.dtype_),
      storage_(other.pinned() ? copy_of(*other.storage_) : other.storage_) {}

// Copying through the copy constructor keeps its rule that a pinned source gets its own storage,
// and skipping self-assignment keeps the current storage.
Column& Column::operator=(const Column& other) {
    if (this != &other) {
        Column copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Column::Storage& Column::own() {
    // Copy-on-write: while another Column shares the storage, writing would change that column
    // too, so a private copy is made first.
    if (storage_.use_count() > 1) storage_ = copy_of(*storage_);
    return *storage_;
}

void Column::make_data(Storage& storage) {
    // call_once lets concurrent const readers of data() share one build; the flag stays set for
    // the life of this storage.
    std::call_once(storage.data_once, [&storage] {
        const Bitmap& nulls = storage.nulls;
        if (storage.texts) {
            const auto& cells = storage.texts->cells();
            if (!storage.compact) {
                storage.data = std::vector<std::string>(cells.begin(), cells.end());
            } else {
                // Rows that are null keep an empty string, and k walks the present cells in row
                // order: with nulls 0 1 0, row 0 gets cells[0] and row 2 gets cells[1].
                std::vector<std::string> strings(nulls.size());
                std::size_t k = 0;
                nulls.for_each_clear([&](std::size_t r) { strings[r] = cells[k++]; });
                storage.data = std::move(strings);
            }
        } else if (storage.compact) {
            // Compact values are spread back to one entry per row using the mask.
            storage.data = map_values(storage.present, [&nulls](const auto& v) { return detail::dense_values(v, nulls); });
        } else if (storage.foreign) {
            storage.data = foreign_vector(*storage.foreign, storage.foreign_alternative);
        }
        // Release pairs with the acquire load in memory_usage(), which counts the built vector
        // only after it is complete.
        storage.data_made.store(true, std::memory_order_release);
    });
}

// Values written through data() must be the column's values, and appends go
// to one value per row, so both need the plain form.
void Column::make_plain(Storage& storage) {
    // Once the other forms are reset, the vector built by make_data() is the only form left, which
    // appends and exported writes need.
    if (storage.plain()) return;
    make_data(storage);
    storage.texts.reset();
    storage.present = std::monostate{};
    storage.compact = false;
    storage.foreign.reset();
}

void Column::pin() {
    // Detaching first keeps the pin, and the plain conversion, off any other column that shared
    // the storage.
    Storage& st = own();
    make_plain(st);
    st.pins += 1;
}

void Column::unpin() {
    // Unpinning an unpinned column leaves the count at zero instead of wrapping around.
    if (storage_->pins != 0) storage_->pins -= 1;
}

std::size_t Column::storage_alternative() const {
    const Storage& st = *storage_;
    // Packed texts are always strings, so they report the string alternative.
    if (st.texts) return 1;
    if (st.foreign) return st.foreign_alternative;
    return st.compact ? st.present.index() : st.data.index();
}

void Column::assert_type_consistency() const {
    // Compares where the values live with the dtype; set_dtype() changes only the dtype, so a
    // mismatch shows up here on the next checked call.
    if (static_cast<int>(storage_alternative()) != storage_index(dtype_)) {
        throw std::logic_error("Column type inconsistency: dtype does not match data variant");
    }
}

bool Column::is_null(std::size_t i) const {
    const auto& nulls = storage_->nulls;
    if (i >= nulls.size()) throw std::out_of_range("Column index out of range");
    return nulls.test(i);
}

// Maps row i to its position among the stored values: i itself unless compact, otherwise the
// number of present rows before i. The caller must already know that row i is not null.
std::size_t Column::value_index(std::size_t i) const {
    Storage& st = *storage_;
    if (!st.compact) return i;
    const Bitmap& nulls = st.nulls;
    // The rank table holds, for each block of kRankBlockWords mask words, the number of present
    // rows before the block; it is built once and kept.
    std::call_once(st.ranks_once, [&st, &nulls] {
        std::vector<std::size_t> ranks;
        ranks.reserve(nulls.word_count() / kRankBlockWords + 1);
        std::size_t before = 0;
        for (std::size_t w = 0; w < nulls.word_count(); ++w) {
            if (w % kRankBlockWords == 0) ranks.push_back(before);
            before += clear_bits(nulls.word(w));  // past the end only in the last word, never read
        }
        st.ranks = std::move(ranks);
        st.ranks_made.store(true, std::memory_order_release);
    });
    const std::size_t word = i / Bitmap::kWordBits;
    // Example: for i in word 10 with blocks of 8 words, k starts at the count before word 8, adds
    // the present rows of words 8 and 9, then those below i's bit in word 10.
    std::size_t k = st.ranks[word / kRankBlockWords];
    for (std::size_t w = word / kRankBlockWords * kRankBlockWords; w < word; ++w) k += clear_bits(nulls.word(w));
    // Mask of the bits below i within its word; inverting the null word turns present rows into
    // set bits.
    const Bitmap::Word below = (Bitmap::Word{1} << (i % Bitmap::kWordBits)) - 1;
    return k + static_cast<std::size_t>(std::popcount(~nulls.word(word) & below));
}

CellValue Column::at(std::size_t i) const {
    assert_type_consistency();
    const Storage& st = *storage_;
    if (i >= st.nulls.size()) throw std::out_of_range("Column index out of range");
    // Null rows return monostate before any value lookup, which value_index() depends on.
    if (st.nulls.test(i)) return std::monostate{};
    const std::size_t k = value_index(i);
    // Texts are indexed by k in both layouts, since k equals i when the texts hold one cell per
    // row.
    if (st.texts) return std::string((*st.texts)[k]);
    if (const auto& foreign = st.foreign) {
        // The foreign buffer is read in place, as int64 or double according to the dtype.
        if (dtype_ == DType::INT64) return static_cast<const std::int64_t*>(foreign->values)[k];
        return static_cast<const double*>(foreign->values)[k];
    }
    return std::visit(
        [k](const auto& v) -> CellValue {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return std::monostate{};
            } else {
                return CellValue(v[k]);
            }
        },
        st.compact ? st.present : st.data);
}

void Column::push_back(const CellValue& value) {
    assert_type_consistency();
    if (pinned()) {
        throw std::logic_error("Cannot append to a column while its values are exported");
    }
    // Going plain changes nothing a caller can see, and a string column
    // rejects no value; other types convert first, so that a rejected value
    // changes nothing (not even the sharing). Foreign values have no vector
    // to convert against until they are copied into one, which changes
    // nothing a caller can see either.
    if (storage_->texts || storage_->foreign) make_plain(own());
    // Alternative 0 of CellValue is monostate, the null cell.
    const bool is_null_value = value.index() == 0;
    // The mask and the flags made from it grow together, or not at all.
    const auto append_null_flag = [is_null_value](Storage& st) {
        st.nulls.push_back(is_null_value);
        // The bool mask is grown only once it exists; before that, null_mask() builds it from the
        // whole bitmap anyway.
        if (st.bools_made.load(std::memory_order_relaxed)) {
            try {
                st.bools.push_back(is_null_value);
            } catch (...) {
                st.nulls.pop_back();
                throw;
            }
        }
    };
    std::visit(
        [&](const auto& current) {
            using S = std::decay_t<decltype(current)>;
            if constexpr (!std::is_same_v<S, std::monostate>) {
                // Converting before own() means a rejected value throws while the storage is still
                // shared and untouched.
                auto converted = stored_value<typename S::value_type>(value, dtype_);
                Storage& st = own();
                // A compact column turns plain here, so the new value goes into the per-row
                // vector.
                make_plain(st);
                auto& v = std::get<S>(st.data);
                v.push_back(std::move(converted));
                try {
                    append_null_flag(st);
                } catch (...) {
                    // The value is removed again when the mask cannot grow, so values and mask
                    // keep equal lengths.
                    v.pop_back();
                    throw;
                }
            } else {
                // A column without storage grows only its mask.
                append_null_flag(own());
            }
        },
        storage_->compact ? storage_->present : storage_->data);
}

void Column::push_null() { push_back(CellValue{}); }

void Column::set_name(const std::string& name) { name_ = name; }

// Only the dtype changes; the stored values are not converted.
void Column::set_dtype(DType dtype) { dtype_ = dtype; }

const ColumnData& Column::data() const {
    assert_type_consistency();
    Storage& st = *storage_;
    // For other forms the per-row vector is built on first call and then kept, so the returned
    // reference stays valid.
    if (!st.plain()) make_data(st);
    return st.data;
}

// Address of the numeric values for export: the foreign buffer itself, or the per-row vector; null
// for an empty column and for strings and bools.
const void* Column::values_address() const {
    assert_type_consistency();
    if (const auto& foreign = storage_->foreign) return foreign->size == 0 ? nullptr : foreign->values;
    const ColumnData& values = data();
    if (const auto* v = std::get_if<std::vector<std::int64_t>>(&values)) return v->empty() ? nullptr : v->data();
    if (const auto* v = std::get_if<std::vector<double>>(&values)) return v->empty() ? nullptr : v->data();
    return nullptr;
}

const std::vector<bool>& Column::null_mask() const {
    Storage& st = *storage_;
    // Built once from the bitmap; push_back() keeps it growing with the mask afterwards.
    std::call_once(st.bools_once, [&st] {
        st.bools = st.nulls.to_bools();
        st.bools_made.store(true, std::memory_order_release);
    });
    return st.bools;
}

// The values as stored, without spreading: present rows only when compact. Packed texts have no
// vector and throw, while a foreign buffer is copied into one.
const ColumnData& Column::stored_values() const {
    assert_type_consistency();
    Storage& st = *storage_;
    if (st.texts) throw std::logic_error("Column stores packed texts");
    if (st.foreign) make_data(st);
    return st.compact ? st.present : st.data;
}

std::shared_ptr<const TextCells> Column::stored_texts() const {
    assert_type_consistency();
    if (storage_->texts) return storage_->texts;
    // Plain strings are packed anew on every call; the result is not kept in the storage.
    const auto* strings = std::get_if<std::vector<std::string>>(&storage_->data);
    if (strings == nullptr) throw std::logic_error("Column does not store strings");
    TextCellsBuilder packed;
    packed.reserve(strings->size());
    for (const auto& s : *strings) packed.add(s);
    return std::make_shared<const TextCells>(std::move(packed).finish());
}

std::shared_ptr<const TextCells> Column::texts() const {
    auto stored = stored_texts();
    // Compact texts hold present rows only, so they are spread to one cell per row before being
    // returned.
    if (!storage_->compact) return stored;
    return std::make_shared<const TextCells>(stored->with_cells(detail::dense_values(stored->cells(), storage_->nulls)));
}

Column Column::clone() const {
    assert_type_consistency();
    // Through the copy constructor: shares the storage unless it is pinned.
    return Column(*this);
}

std::uint64_t Column::memory_usage() const {
    assert_type_consistency();
    const Storage& st = *storage_;
    // The storage sits in one block with its shared owner's counts.
    constexpr std::uint64_t kSharedOwner = 16;
    std::uint64_t total = sizeof(Column) + heap_bytes(name_) + sizeof(Storage) + kSharedOwner;
    total += st.nulls.allocated_bytes();
    // Lazily built forms are counted only once the acquire load sees them complete.
    if (st.bools_made.load(std::memory_order_acquire)) total += st.bools.capacity() / 8;
    if (st.ranks_made.load(std::memory_order_acquire)) total += st.ranks.capacity() * sizeof(std::size_t);
    if (st.texts) total += sizeof(TextCells) + kSharedOwner + st.texts->allocated_bytes();
    total += allocated_bytes(st.present);
    // The adopted buffer's values, which the column keeps alive.
    if (st.foreign) total += sizeof(ForeignValues) + kSharedOwner + st.foreign->size * sizeof(std::int64_t);
    // The per-row vector counts when it is the primary form or has been built from another.
    if (st.plain() || st.data_made.load(std::memory_order_acquire)) total += allocated_bytes(st.data);
    return total;
}

}  // namespace tolvi
