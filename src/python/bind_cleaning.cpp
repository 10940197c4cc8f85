#include <pybind11/stl.h>

#include "bindings.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi::python {

void bind_cleaning(py::module_& m) {
    m.def(
        "drop_nulls",
        [](const Frame* frame, const Subset& subset) { return drop_nulls(require(frame), subset); },
        py::arg("frame"), py::arg("subset") = py::none());
    m.def(
        "fill_nulls",
        [](const Frame* frame, const py::object& value, const Subset& subset) {
            const CellValue fill = fill_value_from_object(value);
            return fill_nulls(require(frame), fill, subset);
        },
        py::arg("frame"), py::arg("value"), py::arg("subset") = py::none());
    m.def(
        "drop_duplicates",
        [](const Frame* frame, const Subset& subset, const std::string& keep) {
            return drop_duplicates(require(frame), subset, keep);
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("keep") = "first");
    m.def(
        "strip_whitespace",
        [](const Frame* frame, const Subset& subset) { return strip_whitespace(require(frame), subset); },
        py::arg("frame"), py::arg("subset") = py::none());
    m.def(
        "normalize_case",
        [](const Frame* frame, const Subset& subset, const std::string& case_type) {
            return normalize_case(require(frame), subset, case_type);
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("case_type") = "lower");
    m.def(
        "rename_columns",
        [](const Frame* frame, const NameMap& mapping) { return rename_columns(require(frame), mapping); },
        py::arg("frame"), py::arg("mapping"));
    m.def(
        "cast_types",
        [](const Frame* frame, const NameMap& mapping, const std::string& errors) {
            return cast_types(require(frame), mapping, errors);
        },
        py::arg("frame"), py::arg("mapping"), py::arg("errors") = "prefix");
}

}  // namespace tolvi::python
