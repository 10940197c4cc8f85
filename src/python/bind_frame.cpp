#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "bindings.hpp"
#include "tolvi/frame.hpp"

namespace tolvi::python {
namespace {

// A Column object handed out by a frame refers to the frame's own column, so
// appending through it lengthens that column; the frame's column storage never
// moves, so the reference stays valid across add_column.
Column& column_in_frame(const Column& c) { return const_cast<Column&>(c); }

// The items of one column, as they are when the column is started.
//
// Converting an item may run Python code (__str__, __index__, __float__,
// __bool__), and that code may change the caller's list, even free the items.
// So a list is read in place only while no Python code runs: before the first
// conversion that may run some, the items not yet read are copied into a
// tuple, which holds each of them and which Python code cannot change. The
// column gets the items the list held when it was started, whatever the
// conversions do, and a list of plain ints, floats or strs is never copied.
class ColumnItems {
public:
    // `items` is a list, read in place, or a tuple, which nothing can change.
    explicit ColumnItems(py::object items)
        : items_(std::move(items)),
          in_place_(PyList_Check(items_.ptr()) != 0),
          size_(static_cast<std::size_t>(in_place_ ? PyList_GET_SIZE(items_.ptr())
                                                   : PyTuple_GET_SIZE(items_.ptr()))) {}

    std::size_t size() const { return size_; }

    // Borrowed: valid until Python code runs, or for as long as this object
    // lives once hold_from has been called for a position not after `i`.
    PyObject* operator[](std::size_t i) const {
        return in_place_ ? PyList_GET_ITEM(items_.ptr(), static_cast<py::ssize_t>(i))
                         : PyTuple_GET_ITEM(items_.ptr(), static_cast<py::ssize_t>(i - first_));
    }

    // Called before Python code may run, while item `i` is the next to read.
    void hold_from(std::size_t i) {
        if (!in_place_) return;
        py::tuple rest(size_ - i);
        for (std::size_t k = 0; k < size_ - i; ++k) {
            PyObject* item = PyList_GET_ITEM(items_.ptr(), static_cast<py::ssize_t>(i + k));
            PyTuple_SET_ITEM(rest.ptr(), static_cast<py::ssize_t>(k), Py_NewRef(item));
        }
        items_ = std::move(rest);
        first_ = i;
        in_place_ = false;
    }

private:
    py::object items_;
    bool in_place_;
    std::size_t size_;
    std::size_t first_ = 0;  // position of the tuple's first item
};

// A list (or list subclass) is used as it is stored, not through an overridden
// __iter__; any other value becomes a tuple, as list(value) would iterate it.
py::object sequence_of(const py::handle& value) {
    if (PyList_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    PyObject* items = PySequence_Tuple(value.ptr());
    if (items == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(items);
}

DType infer_from_items(const ColumnItems& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = items[i];
        if (item == Py_None) continue;
        if (PyBool_Check(item)) return DType::BOOL;
        if (PyLong_Check(item)) return DType::INT64;
        if (PyFloat_Check(item)) return DType::FLOAT64;
        return DType::STRING;
    }
    return DType::STRING;
}

// Each conversion follows pybind11's implicit conversion for the native type.
// `quick` covers the exact built-in types without running Python code (false:
// not converted); `general` is pybind11's, which may run Python code and
// raises pybind11's error for an item that does not convert.
struct ToInt {
    static bool quick(PyObject* item, std::int64_t& out) {
        if (!PyLong_CheckExact(item) && !PyBool_Check(item)) return false;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        out = v;
        return true;
    }
    static std::int64_t general(const py::handle& item) { return py::cast<std::int64_t>(item); }
};

struct ToDouble {
    static bool quick(PyObject* item, double& out) {
        if (PyLong_CheckExact(item)) {
            // What the general conversion gives (int.__float__), without Python code.
            const double value = PyLong_AsDouble(item);
            if (value == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            out = value;
            return true;
        }
        if (!PyFloat_CheckExact(item)) return false;
        out = PyFloat_AS_DOUBLE(item);
        return true;
    }
    static double general(const py::handle& item) { return py::cast<double>(item); }
};

struct ToBool {
    static bool quick(PyObject* item, bool& out) {
        if (item != Py_True && item != Py_False) return false;
        out = item == Py_True;
        return true;
    }
    static bool general(const py::handle& item) { return py::cast<bool>(item); }
};

// The UTF-8 form of an exact str, or nothing (a str without one fails in `general`).
std::optional<std::string_view> str_in_place(PyObject* item) {
    if (!PyUnicode_CheckExact(item)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

std::string item_to_text(const py::handle& item) {
    if (PyUnicode_CheckExact(item.ptr())) return py::cast<std::string>(item);
    return py::cast<std::string>(py::str(item));
}

template <class T, class To>
Column typed_column(const std::string& name, DType dtype, ColumnItems& items) {
    const std::size_t n = items.size();
    std::vector<T> values;
    values.reserve(n);
    std::vector<bool> mask(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (item == Py_None) {
            values.push_back(T{});
            mask[i] = true;
            continue;
        }
        T value{};
        if (!To::quick(item, value)) {
            items.hold_from(i);
            value = To::general(py::handle(items[i]));
        }
        values.push_back(value);
    }
    return Column(name, dtype, std::move(values), std::move(mask));
}

// Texts are copied straight from each str's UTF-8 form into the column's
// blocks; other objects (and strings that have no UTF-8 form, for pybind11's
// error) take the general conversion.
Column text_column(const std::string& name, ColumnItems& items) {
    const std::size_t n = items.size();
    TextCellsBuilder texts;
    texts.reserve(n);
    std::vector<bool> mask(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (item == Py_None) {
            texts.add_view({});
            mask[i] = true;
        } else if (const auto text = str_in_place(item)) {
            texts.add(*text);
        } else {
            items.hold_from(i);
            texts.add(item_to_text(py::handle(items[i])));
        }
    }
    return Column(name, std::move(texts).finish(), std::move(mask));
}

Column column_from_items(const std::string& name, DType dtype, ColumnItems& items) {
    switch (dtype) {
        case DType::INT64: return typed_column<std::int64_t, ToInt>(name, dtype, items);
        case DType::FLOAT64: return typed_column<double, ToDouble>(name, dtype, items);
        case DType::BOOL: return typed_column<bool, ToBool>(name, dtype, items);
        case DType::STRING: return text_column(name, items);
        default: {
            // NULL_TYPE keeps only the null flags; an out-of-range type fails on the first append.
            Column column(name, dtype);
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i] == Py_None) {
                    column.push_null();
                } else if (const auto text = str_in_place(items[i])) {
                    column.push_back(std::string(*text));
                } else {
                    items.hold_from(i);
                    column.push_back(item_to_text(py::handle(items[i])));
                }
            }
            return column;
        }
    }
}

// The dict's entries as they are when the call starts, each held: building a
// column may run Python code that changes the dict, which must neither free a
// key or value still to be read nor make the walk go on without end.
std::vector<std::pair<py::object, py::object>> entries_of(const py::dict& dict) {
    std::vector<std::pair<py::object, py::object>> entries;
    entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict.ptr())));
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.ptr(), &pos, &key, &value))
        entries.emplace_back(py::reinterpret_borrow<py::object>(key),
                             py::reinterpret_borrow<py::object>(value));
    return entries;
}

Frame from_dict(const py::dict& cols_dict, const py::dict& dtype_hints) {
    Frame frame;
    for (const auto& [key, value] : entries_of(cols_dict)) {
        const auto name = py::cast<std::string>(key);
        py::object sequence = sequence_of(value);
        const py::str hint_key(name);
        std::optional<DType> hint;
        if (dtype_hints.contains(hint_key)) hint = require(py::cast<DType*>(dtype_hints[hint_key]));
        // From here to the end of the column, only the conversions run Python code.
        ColumnItems items(std::move(sequence));
        const DType dtype = hint ? *hint : infer_from_items(items);
        frame.add_column(column_from_items(name, dtype, items));
    }
    return frame;
}

// Which kinds of value a list holds, one bit each: None, bool, int, float,
// str (the exact built-in types; an int outside int64 counts as "big int"),
// and "other" for every other type (subclasses and NumPy scalars included),
// which the caller then looks at itself. Runs no Python code.
enum ValueKind : unsigned { kNone = 1, kBool = 2, kInt = 4, kBigInt = 8, kFloat = 16, kStr = 32, kOther = 64 };

unsigned value_kinds(const py::list& items) {
    unsigned kinds = 0;
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.ptr(), i);
        if (item == Py_None) {
            kinds |= kNone;
        } else if (PyBool_Check(item)) {
            kinds |= kBool;
        } else if (PyLong_CheckExact(item)) {
            // Most ints are compact (one digit), which always fits.
            int overflow = 0;
            if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(item)) == 0)
                PyLong_AsLongLongAndOverflow(item, &overflow);
            kinds |= overflow == 0 ? kInt : kBigInt;
        } else if (PyFloat_CheckExact(item)) {
            kinds |= kFloat;
        } else if (PyUnicode_CheckExact(item)) {
            kinds |= kStr;
        } else {
            kinds |= kOther;
        }
    }
    return kinds;
}

// One column holding a copy of a one-dimensional, C-contiguous NumPy array
// of int64, float64 or bool values, none of them null: the front door's
// from_dict hands numeric arrays over in one block this way.
Column column_from_array(const std::string& name, const py::array& values) {
    if (values.ndim() != 1 || (values.flags() & py::array::c_style) == 0)
        throw py::value_error("values must be a one-dimensional C-contiguous array");
    const auto n = static_cast<std::size_t>(values.shape(0));
    const char kind = values.dtype().kind();
    const auto size = values.dtype().itemsize();
    if (kind == 'i' && size == 8) {
        const auto* p = static_cast<const std::int64_t*>(values.data());
        return Column::from_values(name, DType::INT64, std::vector<std::int64_t>(p, p + n), Bitmap(n));
    }
    if (kind == 'f' && size == 8) {
        const auto* p = static_cast<const double*>(values.data());
        return Column::from_values(name, DType::FLOAT64, std::vector<double>(p, p + n), Bitmap(n));
    }
    if (kind == 'b' && size == 1) {
        const auto* p = static_cast<const std::uint8_t*>(values.data());
        std::vector<bool> bits(n);
        for (std::size_t i = 0; i < n; ++i) bits[i] = p[i] != 0;
        return Column::from_values(name, DType::BOOL, std::move(bits), Bitmap(n));
    }
    throw py::type_error("values must be an int64, float64 or bool array");
}

// Column order; a name held by several columns is listed once, where it first
// appears, with the type of its last column (the one the name refers to).
py::dict dtypes_in_order(const Frame& frame) {
    py::dict out;
    for (const Column& column : frame.columns())
        out[py::str(column.name())] = py::str(dtype_to_string(column.dtype()));
    return out;
}

}  // namespace

void bind_frame(py::module_& m) {
    py::class_<Frame>(m, "Frame")
        .def(py::init<>())
        .def("shape", &Frame::shape)
        .def("num_rows", &Frame::num_rows)
        .def("num_cols", &Frame::num_cols)
        .def("column_names", &Frame::column_names)
        .def("dtypes", &dtypes_in_order)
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
    m.def("_column_from_array", &column_from_array, py::arg("name"), py::arg("values"));
    m.def("_value_kinds", &value_kinds, py::arg("items"));
}

}  // namespace tolvi::python
