#include <pybind11/stl.h>

#include "bindings.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi::python {

void bind_cleaning(py::module_& m) {
    m.def("drop_nulls", &drop_nulls, py::arg("frame"), py::arg("subset") = py::none());
    m.def(
        "fill_nulls",
        [](const Frame& frame, const py::object& value, const Subset& subset) {
            return fill_nulls(frame, fill_value_from_object(value), subset);
        },
        py::arg("frame"), py::arg("value"), py::arg("subset") = py::none());
    m.def("drop_duplicates", &drop_duplicates, py::arg("frame"), py::arg("subset") = py::none(),
          py::arg("keep") = "first");
    m.def("strip_whitespace", &strip_whitespace, py::arg("frame"), py::arg("subset") = py::none());
    m.def("normalize_case", &normalize_case, py::arg("frame"), py::arg("subset") = py::none(),
          py::arg("case_type") = "lower");
    m.def("rename_columns", &rename_columns, py::arg("frame"), py::arg("mapping"));
    m.def("cast_types", &cast_types, py::arg("frame"), py::arg("mapping"));
}

}  // namespace tolvi::python
