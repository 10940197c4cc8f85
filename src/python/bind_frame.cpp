#include <pybind11/stl.h>

#include <stdexcept>

#include "bindings.hpp"
#include "tolvi/frame.hpp"

namespace tolvi::python {
namespace {

// A Column object handed out by a frame refers to the frame's own column, so
// appending through it lengthens that column; the frame's column storage never
// moves, so the reference stays valid across add_column.
Column& column_in_frame(const Column& c) { return const_cast<Column&>(c); }

DType infer_from_items(const py::list& items) {
    for (const auto& item : items) {
        if (item.is_none()) continue;
        if (PyBool_Check(item.ptr())) return DType::BOOL;
        if (PyLong_Check(item.ptr())) return DType::INT64;
        if (PyFloat_Check(item.ptr())) return DType::FLOAT64;
        return DType::STRING;
    }
    return DType::STRING;
}

// Each converter follows pybind11's implicit conversion for the native type;
// the fast paths cover the exact built-in types and defer everything else
// (and every failure, for its message) to pybind11.
std::int64_t item_to_int(const py::handle& item) {
    if (PyLong_CheckExact(item.ptr()) || PyBool_Check(item.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return v;
        PyErr_Clear();
    }
    return py::cast<std::int64_t>(item);
}

double item_to_double(const py::handle& item) {
    if (PyFloat_CheckExact(item.ptr())) return PyFloat_AS_DOUBLE(item.ptr());
    return py::cast<double>(item);
}

bool item_to_bool(const py::handle& item) {
    if (item.ptr() == Py_True) return true;
    if (item.ptr() == Py_False) return false;
    return py::cast<bool>(item);
}

std::string item_to_text(const py::handle& item) {
    if (PyUnicode_CheckExact(item.ptr())) return py::cast<std::string>(item);
    return py::cast<std::string>(py::str(item));
}

template <class T, class Convert>
Column typed_column(const std::string& name, DType dtype, const py::list& items, Convert convert) {
    const std::size_t n = items.size();
    std::vector<T> values;
    values.reserve(n);
    std::vector<bool> mask(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.ptr(), static_cast<py::ssize_t>(i));
        if (item == Py_None) {
            values.push_back(T{});
            mask[i] = true;
        } else {
            values.push_back(convert(py::handle(item)));
        }
    }
    return Column(name, dtype, std::move(values), std::move(mask));
}

// Texts are copied straight from each str's UTF-8 form into the column's
// blocks; other objects (and strings that have no UTF-8 form, for pybind11's
// error) take the general conversion.
Column text_column(const std::string& name, const py::list& items) {
    const std::size_t n = items.size();
    TextCellsBuilder texts;
    texts.reserve(n);
    std::vector<bool> mask(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.ptr(), static_cast<py::ssize_t>(i));
        if (item == Py_None) {
            texts.add_view({});
            mask[i] = true;
            continue;
        }
        if (PyUnicode_CheckExact(item)) {
            Py_ssize_t size = 0;
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size)) {
                texts.add(std::string_view(utf8, static_cast<std::size_t>(size)));
                continue;
            }
            PyErr_Clear();
        }
        texts.add(item_to_text(py::handle(item)));
    }
    return Column(name, std::move(texts).finish(), std::move(mask));
}

Column column_from_items(const std::string& name, DType dtype, const py::list& items) {
    switch (dtype) {
        case DType::INT64: return typed_column<std::int64_t>(name, dtype, items, item_to_int);
        case DType::FLOAT64: return typed_column<double>(name, dtype, items, item_to_double);
        case DType::BOOL: return typed_column<bool>(name, dtype, items, item_to_bool);
        case DType::STRING: return text_column(name, items);
        default: {
            // NULL_TYPE keeps only the null flags; an out-of-range type fails on the first append.
            Column column(name, dtype);
            for (const auto& item : items) {
                if (item.is_none()) column.push_null();
                else column.push_back(item_to_text(item));
            }
            return column;
        }
    }
}

Frame from_dict(const py::dict& cols_dict, const py::dict& dtype_hints) {
    Frame frame;
    for (const auto& [key, value] : cols_dict) {
        const auto name = py::cast<std::string>(key);
        py::list items = PyList_Check(value.ptr())
                             ? py::reinterpret_borrow<py::list>(value)
                             : py::reinterpret_steal<py::list>(PySequence_List(value.ptr()));
        if (!items) throw py::error_already_set();
        const py::str hint_key(name);
        const DType dtype = dtype_hints.contains(hint_key)
                                ? require(py::cast<DType*>(dtype_hints[hint_key]))
                                : infer_from_items(items);
        frame.add_column(column_from_items(name, dtype, items));
    }
    return frame;
}

}  // namespace

void bind_frame(py::module_& m) {
    py::class_<Frame>(m, "Frame")
        .def(py::init<>())
        .def("shape", &Frame::shape)
        .def("num_rows", &Frame::num_rows)
        .def("num_cols", &Frame::num_cols)
        .def("column_names", &Frame::column_names)
        .def("dtypes", &Frame::dtypes)
        .def("memory_usage", &Frame::memory_usage)
        .def("has_column", &Frame::has_column)
        .def(
            "column_by_index",
            [](const Frame& f, std::size_t i) -> Column& { return column_in_frame(f.column(i)); },
            py::return_value_policy::reference_internal)
        .def(
            "column_by_name",
            [](const Frame& f, const std::string& name) -> Column& {
                return column_in_frame(f.column(name));
            },
            py::return_value_policy::reference_internal)
        .def("add_column", [](Frame& f, const Column* c) { f.add_column(require(c)); })
        .def("clone", &Frame::clone)
        .def_static("from_dict", &from_dict, py::arg("cols_dict"),
                    py::arg("dtype_hints") = py::dict());
}

}  // namespace tolvi::python
