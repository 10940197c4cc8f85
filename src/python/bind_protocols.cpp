// The Python protocols of Column and Frame: len, item access, membership,
// iteration, NumPy conversion, equality of contents and pickling.

#include <pybind11/stl.h>


#include "bindings.hpp"
#include "released_call_internal.hpp"
#include "tolvi/equality.hpp"
#include "tolvi/errors.hpp"
#include "tolvi/frame.hpp"
#include "tolvi/serialize.hpp"

namespace tolvi::python {
namespace {

using namespace pybind11::literals;

bool is_false(const py::object& o) { return o.ptr() == Py_False; }

bool is_true(const py::object& o) { return o.ptr() == Py_True; }

// NumPy 2's __array__: the zero-copy view where one exists (INT64, FLOAT64),
// else a new array; copy=False where a copy cannot be avoided is an error.
// Written with calls that NumPy 1 has as well (which passes no `copy`).
py::object column_to_array(const py::object& self, const py::object& dtype, const py::object& copy) {
    const Column& c = require(self.cast<const Column*>());
    py::object values;
    bool fresh = true;  // a new array already: a copy asked for is made
    switch (c.dtype()) {
        case DType::INT64: values = self.attr("to_numpy_int")(); fresh = false; break;
        case DType::FLOAT64: values = self.attr("to_numpy_float")(); fresh = false; break;
        case DType::BOOL: values = self.attr("to_numpy_bool")(); break;
        default:
            values = py::module_::import("numpy").attr("array")(self.attr("to_python_list")(), "dtype"_a = "object");
            break;
    }
    if (is_false(copy) && fresh) {
        throw py::value_error("A copy is needed to make an array of a " + dtype_to_string(c.dtype()) + " column");
    }
    if (is_true(copy) && !fresh) return values.attr("astype")(dtype.is_none() ? values.attr("dtype") : dtype);
    if (dtype.is_none()) return values;
    py::object converted = values.attr("astype")(dtype, "copy"_a = false);
    if (is_false(copy) && !converted.is(values)) {
        throw py::value_error("A copy is needed to make an array of this column as " +
                              py::str(dtype).cast<std::string>());
    }
    return converted;
}

// Pickling goes through __reduce__ for every protocol: a new, unset object
// of the class (copyreg.__newobj__) and the bytes of the data, which
// __setstate__ turns into the object's column or frame.
py::tuple reduce(const py::object& self) {
    const py::object new_object = py::module_::import("copyreg").attr("__newobj__");
    return py::make_tuple(new_object, py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
}

// __getstate__ and __setstate__: the bytes of a copy taken with the lock
// held, made and read back without it.
template <class T>
auto pickling(T (*from_bytes)(std::string_view)) {
    return py::pickle(
        [](const T& value) {
            const T snapshot = value;
            return py::bytes(without_gil(1, [&] { return to_bytes(snapshot); }));
        },
        [from_bytes](const py::bytes& state) {
            const std::string_view bytes(state);  // a bytes object never changes
            return without_gil(1, [&] { return from_bytes(bytes); });
        });
}

}  // namespace

void bind_protocols(py::module_& m) {
    auto column = py::reinterpret_borrow<py::class_<Column>>(m.attr("Column"));
    column.def("__len__", &Column::size)
        .def("__array__", &column_to_array, py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def(pickling<Column>(&column_from_bytes))
        .def("__reduce__", &reduce);

    auto frame = py::reinterpret_borrow<py::class_<Frame>>(m.attr("Frame"));
    frame.def("__len__", &Frame::num_rows)
        .def(
            "__getitem__",
            [](const Frame& f, const std::string& name) -> Column& {
                // A KeyError, as a mapping gives (the class of a missing column is also one).
                if (!f.has_column(name))
                    throw Error<std::out_of_range>(ErrorKind::COLUMN_NOT_FOUND, "Column not found: " + name,
                                                   ErrorPlace().in_column(name));
                // As column_by_name: the column inside the frame.
                return const_cast<Column&>(f.column(name));
            },
            py::return_value_policy::reference_internal)
        .def("__contains__",
             [](const Frame& f, const py::object& name) {
                 if (!PyUnicode_Check(name.ptr()) && !PyBytes_Check(name.ptr())) return false;
                 return f.has_column(name.cast<std::string>());
             })
        .def("__iter__", [](const Frame& f) { return py::iter(py::cast(f.column_names())); })
        .def("equals",
             [](const Frame& f, const py::object& other) {
                 const auto* o = py::isinstance<Frame>(other) ? other.cast<const Frame*>() : nullptr;
                 if (o == nullptr) return false;
                 const Frame a = f;
                 const Frame b = *o;
                 return without_gil(1, [&] { return equals(a, b); });
             })
        .def(pickling<Frame>(&frame_from_bytes))
        .def("__reduce__", &reduce);
}

}  // namespace tolvi::python
