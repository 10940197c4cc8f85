/*
 * Converts between Python objects and cells in both directions, using exact CPython type checks in
 * a fixed order.
 */
#include <pybind11/stl.h>

#include "bindings.hpp"

namespace tolvi::python {

CellValue object_to_cell(const py::handle& obj) {
    // bool before int: a Python bool is also an int.
    if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
    // An int outside the int64 range fails in py::cast instead of being truncated.
    if (PyLong_Check(obj.ptr())) return py::cast<std::int64_t>(obj);
    if (PyFloat_Check(obj.ptr())) return PyFloat_AsDouble(obj.ptr());
    // Every other object is cast to std::string, which pybind11 accepts for str, bytes and
    // bytearray and refuses for anything else.
    return py::cast<std::string>(obj);
}

py::object cell_to_object(const CellValue& cell) {
    return std::visit(
        [](const auto& v) -> py::object {
            using T = std::decay_t<decltype(v)>;
            // Each alternative maps to the matching Python type; the final else covers bool, the
            // one alternative left.
            if constexpr (std::is_same_v<T, std::monostate>) return py::none();
            else if constexpr (std::is_same_v<T, std::string>) return py::str(v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return py::int_(v);
            else if constexpr (std::is_same_v<T, double>) return py::float_(v);
            else return py::bool_(v);
        },
        cell);
}

// Unlike object_to_cell, str is tested first and nothing fails. bool still precedes int, and every
// other object, None included, becomes the null fill std::monostate.
CellValue fill_value_from_object(const py::handle& obj) {
    if (PyUnicode_Check(obj.ptr())) return py::cast<std::string>(obj);
    if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
    if (PyLong_Check(obj.ptr())) return py::cast<std::int64_t>(obj);
    if (PyFloat_Check(obj.ptr())) return PyFloat_AsDouble(obj.ptr());
    return std::monostate{};
}

}  // namespace tolvi::python
