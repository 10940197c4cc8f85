/*
 * Exposes the CSV options, the reader and a streaming compressor to Python. A CsvConfig is filled
 * one attribute at a time. Its typed setters turn option names, dtype arguments and the decimal
 * mark into native values and reject bad ones. Each read method copies the reader, releases the
 * interpreter lock while the native read runs, and then turns the notes it gathered into at most
 * one warning. Byte inputs are borrowed through the buffer protocol for the length of the call
 * rather than copied, and a Compressor wraps one encoder that compress feeds and finish closes.
 */
#include <pybind11/stl.h>
#include <pybind11/warnings.h>

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <memory>
#include <optional>
#include <string_view>

#include "bindings.hpp"
#include "released_call_internal.hpp"
#include "csv/compress.hpp"
#include "csv/read_options.hpp"
#include "tolvi/csv_reader.hpp"

namespace tolvi::python {
namespace {

// Labels a dtype key for error messages: a string key by its name, any other key by position, so
// key 2 gives "column at position 2".
std::string key_text(const ColumnKey& key) {
    if (const auto* name = std::get_if<std::string>(&key)) return "column '" + *name + "'";
    return "column at position " + std::to_string(std::get<std::size_t>(key));
}

// An option of named choices, read and written as its name.
template <class E>
struct Choices {
    const char* option;
    std::vector<std::pair<const char*, E>> names;

    // A linear search of the table; a value that has no entry gives an empty name.
    std::string name(E value) const {
        for (const auto& [n, v] : names)
            if (v == value) return n;
        return "";
    }
    // Unknown text throws invalid_argument listing every name in table order; the first name is
    // opened with a bare quote and the rest with a comma.
    E value(const std::string& text) const {
        for (const auto& [n, v] : names)
            if (text == n) return v;
        std::string listed;
        // Builds "'error', 'drop', 'warn'" for kExtraFields, so "x" gives "extra_fields must be
        // one of 'error', 'drop', 'warn', not 'x'".
        for (const auto& [n, v] : names) listed += (listed.empty() ? "'" : ", '") + std::string(n) + "'";
        throw std::invalid_argument(std::string(option) + " must be one of " + listed + ", not '" + text + "'");
    }
};

// The Python spelling of each enum value; the same table serves both the getter and the setter.
const Choices<ExtraFields> kExtraFields{
    "extra_fields", {{"error", ExtraFields::ERROR}, {"drop", ExtraFields::DROP}, {"warn", ExtraFields::WARN}}};
const Choices<EmptyNames> kEmptyNames{"empty_names", {{"error", EmptyNames::ERROR}, {"number", EmptyNames::NUMBER}}};

// One warning for the read in "warn" mode, however many lines were long.
void warn_long_records(const ReadNotes& notes, const CsvConfig& config) {
    // A read that dropped nothing raises no warning.
    if (notes.long_records == 0) return;
    const std::string message =
        std::to_string(notes.long_records) + (notes.long_records == 1 ? " line has" : " lines have") +
        " more fields than the " + (config.has_header ? "header" : "first row") +
        "; their extra fields were dropped (the first is line " + std::to_string(notes.first_long_line) + ")";
    // A stack level of 1 attributes the warning to the Python call into the bound read method.
    py::warnings::warn(message.c_str(), PyExc_UserWarning, 1);
}


// The bytes of any object with a contiguous buffer (bytes, bytearray,
// memoryview, mmap), borrowed for the call without a copy. A bytearray
// cannot be resized while the buffer is held.
class BorrowedBytes {
public:
    explicit BorrowedBytes(const py::object& obj) {
        // Objects without the buffer protocol fail here with the Python error already set, so no
        // view is left to release.
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    // Copying is deleted so the view is released exactly once, by the destructor.
    BorrowedBytes(const BorrowedBytes&) = delete;
    BorrowedBytes& operator=(const BorrowedBytes&) = delete;
    ~BorrowedBytes() { PyBuffer_Release(&view_); }
    std::string_view bytes() const {
        return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// Follows the order of the pairs; a repeated name keeps its first position but takes its last
// type, as with Python dict assignment.
py::dict schema_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
    py::dict schema;
    for (const auto& [name, type] : pairs) schema[py::str(name)] = py::str(type);
    return schema;
}

// A streaming compressor, finished once.
class Compressor {
public:
    Compressor(const std::string& format, std::optional<int> level) : encoder_(csv_detail::make_encoder(format, level)) {}

    py::bytes compress(const py::object& data) {
        const BorrowedBytes in(data);
        std::string out;
        // Each call returns only the bytes the encoder emits for this chunk.
        live().write(in.bytes(), out);
        return py::bytes(out);
    }

    py::bytes finish() {
        std::string out;
        live().finish(out);
        // Dropping the encoder marks the compressor finished, so later compress or finish calls
        // raise ValueError through live().
        encoder_.reset();
        return py::bytes(out);
    }

private:
    // Every use of the encoder goes through this check.
    csv_detail::Encoder& live() {
        if (!encoder_) throw py::value_error("the compressor is finished");
        return *encoder_;
    }

    std::unique_ptr<csv_detail::Encoder> encoder_;
};

}  // namespace

void bind_csv(py::module_& m) {
    // Plain fields are exposed as they are; the properties below convert and validate on
    // assignment.
    py::class_<CsvConfig>(m, "CsvConfig")
        .def(py::init<>())
        .def_readwrite("delimiter", &CsvConfig::delimiter)
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers)
        .def_property(
            "threads", [](const CsvConfig& c) { return c.threads; },
            [](CsvConfig& c, std::int64_t threads) { c.threads = thread_count(threads); })
        .def_readwrite("source_encoding", &CsvConfig::source_encoding)
        .def_readwrite("validate_utf8", &CsvConfig::validate_utf8)
        .def_readwrite("encoding_errors", &CsvConfig::encoding_errors)
        .def_property(
            "dtypes", [](const CsvConfig& c) { return c.dtypes; },
            [](CsvConfig& c, const std::map<ColumnKey, TypeArg>& given) {
                // The types are converted into a new map first, so a bad entry throws before
                // c.dtypes is replaced and leaves the config unchanged.
                std::map<ColumnKey, DType> types;
                for (const auto& [key, type] : given) types.emplace(key, type_arg(type, "dtype for " + key_text(key)));
                c.dtypes = std::move(types);
            })
        .def_property(
            "default_dtype", [](const CsvConfig& c) { return c.default_dtype; },
            [](CsvConfig& c, const std::optional<TypeArg>& type) {
                // Assigning None clears the default type.
                c.default_dtype = type ? std::optional<DType>(type_arg(*type, "dtype for default_dtype")) : std::nullopt;
            })
        .def_readwrite("null_values", &CsvConfig::null_values)
        .def_property(
            "decimal", [](const CsvConfig& c) { return std::string(1, c.decimal); },
            [](CsvConfig& c, const std::string& mark) {
                // One byte is stored; '.' or ',' is checked with the other options.
                if (mark.size() != 1) throw std::invalid_argument(csv_detail::decimal_fault(mark));
                // The single byte is stored as it is; its value is checked later.
                c.decimal = mark[0];
            })
        .def_property(
            "extra_fields", [](const CsvConfig& c) { return kExtraFields.name(c.extra_fields); },
            [](CsvConfig& c, const std::string& text) { c.extra_fields = kExtraFields.value(text); })
        .def_property(
            "empty_names", [](const CsvConfig& c) { return kEmptyNames.name(c.empty_names); },
            [](CsvConfig& c, const std::string& text) { c.empty_names = kEmptyNames.value(text); })
        .def_property(
            "numbers", [](const CsvConfig& c) { return numbers_to_string(c.numbers); },
            [](CsvConfig& c, const std::string& name) { c.numbers = numbers_from_string(name); })
        .def_readwrite("decompress", &CsvConfig::decompress)
        .def_readwrite("columns_first", &CsvConfig::columns_first);

    // The config argument defaults to a freshly constructed CsvConfig.
    py::class_<CsvReader>(m, "CsvReader")
        .def(py::init([](const CsvConfig* config) { return CsvReader(require(config)); }),
             py::arg("config") = CsvConfig())
        // The lock is let go while the file is read; the reader is copied
        // first, as another thread may change the object meanwhile.
        .def(
            "read",
            [](const CsvReader& reader, const std::string& path, const py::object& progress) {
                // The read then uses this copy's config, including the thread count.
                const CsvReader own = reader;
                ReadNotes notes;
                Frame frame =
                    without_gil(thread_count(own.config().threads), progress, [&] { return own.read(path, notes); });
                // The warning is issued only after without_gil returns, so it runs with the lock
                // held again.
                warn_long_records(notes, own.config());
                return frame;
            },
            py::arg("path"), py::pos_only(), py::kw_only(), py::arg("progress") = py::none())
        .def("scan_schema",
             [](const CsvReader& reader, const std::string& path) {
                 const CsvReader own = reader;
                 // A schema scan passes a thread count of 1 and no progress callback.
                 return schema_dict(without_gil(1, [&] { return own.scan_schema(path); }));
             })
        // Bytes are borrowed for the call: the buffer stays exported (a
        // bytearray cannot be resized) while the lock is let go.
        .def(
            "read_bytes",
            [](const CsvReader& reader, const py::object& data, const py::object& progress) {
                const CsvReader own = reader;
                // The view lives until the lambda returns, so the borrowed bytes stay valid
                // through the unlocked read and the warning.
                const BorrowedBytes in(data);
                ReadNotes notes;
                Frame frame = without_gil(thread_count(own.config().threads), progress,
                                          [&] { return own.read_bytes(in.bytes(), notes); });
                warn_long_records(notes, own.config());
                return frame;
            },
            py::arg("data"), py::pos_only(), py::kw_only(), py::arg("progress") = py::none())
        .def("scan_schema_bytes", [](const CsvReader& reader, const py::object& data) {
            const CsvReader own = reader;
            const BorrowedBytes in(data);
            // As in read_bytes, the buffer stays exported while the scan runs without the lock.
            return schema_dict(without_gil(1, [&] { return own.scan_schema_bytes(in.bytes()); }));
        });

    // The level defaults to None, which make_encoder receives as an empty optional.
    py::class_<Compressor>(m, "Compressor")
        .def(py::init<const std::string&, std::optional<int>>(), py::arg("format"), py::arg("level") = py::none())
        .def("compress", &Compressor::compress)
        .def("finish", &Compressor::finish);
}

}  // namespace tolvi::python
