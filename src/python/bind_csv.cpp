#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string_view>

#include "bindings.hpp"
#include "csv/compress.hpp"
#include "tolvi/csv_reader.hpp"

namespace tolvi::python {
namespace {

// A C string ends at its first NUL, so the file opened would be another one
// than the path names; refused as Python's own open() refuses it.
const std::string& file_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return path;
}

// The bytes of any object with a contiguous buffer (bytes, bytearray,
// memoryview, mmap), borrowed for the call without a copy. A bytearray
// cannot be resized while the buffer is held.
class BorrowedBytes {
public:
    explicit BorrowedBytes(const py::object& obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    BorrowedBytes(const BorrowedBytes&) = delete;
    BorrowedBytes& operator=(const BorrowedBytes&) = delete;
    ~BorrowedBytes() { PyBuffer_Release(&view_); }
    std::string_view bytes() const {
        return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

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
        live().write(in.bytes(), out);
        return py::bytes(out);
    }

    py::bytes finish() {
        std::string out;
        live().finish(out);
        encoder_.reset();
        return py::bytes(out);
    }

private:
    csv_detail::Encoder& live() {
        if (!encoder_) throw py::value_error("the compressor is finished");
        return *encoder_;
    }

    std::unique_ptr<csv_detail::Encoder> encoder_;
};

}  // namespace

void bind_csv(py::module_& m) {
    py::class_<CsvConfig>(m, "CsvConfig")
        .def(py::init<>())
        .def_readwrite("delimiter", &CsvConfig::delimiter)
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers)
        .def_readwrite("source_encoding", &CsvConfig::source_encoding)
        .def_readwrite("validate_utf8", &CsvConfig::validate_utf8)
        .def_readwrite("encoding_errors", &CsvConfig::encoding_errors)
        .def_readwrite("decompress", &CsvConfig::decompress);

    py::class_<CsvReader>(m, "CsvReader")
        .def(py::init([](const CsvConfig* config) { return CsvReader(require(config)); }),
             py::arg("config") = CsvConfig())
        .def("read",
             [](const CsvReader& reader, const std::string& path) { return reader.read(file_path(path)); })
        .def("scan_schema",
             [](const CsvReader& reader, const std::string& path) {
                 return schema_dict(reader.scan_schema(file_path(path)));
             })
        .def("read_bytes",
             [](const CsvReader& reader, const py::object& data) {
                 const BorrowedBytes in(data);
                 return reader.read_bytes(in.bytes());
             })
        .def("scan_schema_bytes", [](const CsvReader& reader, const py::object& data) {
            const BorrowedBytes in(data);
            return schema_dict(reader.scan_schema_bytes(in.bytes()));
        });

    py::class_<Compressor>(m, "Compressor")
        .def(py::init<const std::string&, std::optional<int>>(), py::arg("format"), py::arg("level") = py::none())
        .def("compress", &Compressor::compress)
        .def("finish", &Compressor::finish);
}

}  // namespace tolvi::python
