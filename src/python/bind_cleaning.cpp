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
        [](const Frame* frame, const Subset& subset, bool unicode) {
            return strip_whitespace(require(frame), subset, unicode);
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("unicode") = false);
    m.def(
        "normalize_case",
        [](const Frame* frame, const Subset& subset, const std::string& case_type, bool unicode) {
            return normalize_case(require(frame), subset, case_type, unicode);
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("case_type") = "lower",
        py::arg("unicode") = false);
    m.def(
        "rename_columns",
        [](const Frame* frame, const NameMap& mapping) { return rename_columns(require(frame), mapping); },
        py::arg("frame"), py::arg("mapping"));
    m.def(
        "cast_types",
        [](const Frame* frame, const NameMap& mapping) { return cast_types(require(frame), mapping); },
        py::arg("frame"), py::arg("mapping"));
}

}  // namespace tolvi::python
