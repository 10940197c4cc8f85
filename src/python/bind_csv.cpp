#include <pybind11/stl.h>

#include "bindings.hpp"
#include "tolvi/csv_reader.hpp"

namespace tolvi::python {

void bind_csv(py::module_& m) {
    py::class_<CsvConfig>(m, "CsvConfig")
        .def(py::init<>())
        .def_readwrite("delimiter", &CsvConfig::delimiter)
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers);

    py::class_<CsvReader>(m, "CsvReader")
        .def(py::init([](const CsvConfig* config) { return CsvReader(require(config)); }),
             py::arg("config") = CsvConfig())
        .def("read", &CsvReader::read)
        .def("scan_schema", [](const CsvReader& reader, const std::string& path) {
            py::dict schema;
            for (const auto& [name, type] : reader.scan_schema(path)) schema[py::str(name)] = py::str(type);
            return schema;
        });
}

}  // namespace tolvi::python
