#include <pybind11/stl.h>

#include "bindings.hpp"
#include "tolvi/csv_reader.hpp"

namespace tolvi::python {
namespace {

// A C string ends at its first NUL, so the file opened would be another one
// than the path names; refused as Python's own open() refuses it.
const std::string& file_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return path;
}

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
        .def_readwrite("threads", &CsvConfig::threads)
        .def_readwrite("source_encoding", &CsvConfig::source_encoding)
        .def_readwrite("validate_utf8", &CsvConfig::validate_utf8)
        .def_readwrite("encoding_errors", &CsvConfig::encoding_errors);

    py::class_<CsvReader>(m, "CsvReader")
        .def(py::init([](const CsvConfig* config) { return CsvReader(require(config)); }),
             py::arg("config") = CsvConfig())
        .def("read",
             [](const CsvReader& reader, const std::string& path) { return reader.read(file_path(path)); })
        .def("scan_schema", [](const CsvReader& reader, const std::string& path) {
            py::dict schema;
            for (const auto& [name, type] : reader.scan_schema(file_path(path)))
                schema[py::str(name)] = py::str(type);
            return schema;
        });
}

}  // namespace tolvi::python
