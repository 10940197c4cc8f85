// The Python protocols of Column and Frame: len, item access, membership,
// iteration, NumPy conversion, equality of contents and pickling.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "core/message_text.hpp"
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

// The values of an INT64 or FLOAT64 column with nulls as a new float64
// array, NaN at the nulls: no value appears where there is none.
py::object floats_with_nan(const Column& c) {
    const std::size_t n = c.size();
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    double* to = out.mutable_data();
    const auto nulls = c.null_bits().reader();
    const bool compact = c.compact();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto fill = [&](const auto& values) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (nulls[i]) to[i] = nan;
            else to[i] = static_cast<double>(values[compact ? k++ : i]);
        }
    };
    if (c.dtype() == DType::INT64) fill(std::get<std::vector<std::int64_t>>(c.stored_values()));
    else fill(std::get<std::vector<double>>(c.stored_values()));
    return out;
}

bool is_object_dtype(const py::object& dtype) {
    if (dtype.is_none()) return false;
    return py::module_::import("numpy").attr("dtype")(dtype).attr("kind").cast<std::string>() == "O";
}

// NumPy 2's __array__. No array holds a value where the column has none:
// without nulls, the zero-copy view where one exists (INT64, FLOAT64), else
// a new array; with nulls, float64 with NaN at the nulls for INT64 and
// FLOAT64 (a copy), and objects with None for BOOL and STRING; dtype=object
// gives Python values and None for every type. An integer or bool dtype
// asked of a column with nulls is an error, as is copy=False where a copy
// cannot be avoided. Written with calls that NumPy 1 has as well (which
// passes no `copy`).
py::object column_to_array(const py::object& self, const py::object& dtype, const py::object& copy) {
    const Column& c = require(self.cast<const Column*>());
    const std::size_t nulls = c.null_bits().count();
    py::object values;
    bool fresh = true;  // a new array already: a copy asked for is made
    const auto objects = [&] {
        return py::module_::import("numpy").attr("array")(self.attr("to_python_list")(), "dtype"_a = "object");
    };
    if (is_object_dtype(dtype)) {
        values = objects();
    } else if (nulls != 0 && (c.dtype() == DType::INT64 || c.dtype() == DType::FLOAT64)) {
        values = floats_with_nan(c);
    } else {
        switch (c.dtype()) {
            case DType::INT64: values = self.attr("to_numpy_int")(); fresh = false; break;
            case DType::FLOAT64: values = self.attr("to_numpy_float")(); fresh = false; break;
            case DType::BOOL: values = nulls != 0 ? objects() : self.attr("to_numpy_bool")(); break;
            default: values = objects(); break;
        }
    }
    if (is_false(copy) && fresh) {
        throw py::value_error("A copy is needed to make an array of a " + dtype_to_string(c.dtype()) + " column" +
                              (nulls != 0 ? " with nulls" : ""));
    }
    if (is_true(copy) && !fresh) return values.attr("astype")(dtype.is_none() ? values.attr("dtype") : dtype);
    if (dtype.is_none()) return values;
    if (nulls != 0 && c.dtype() != DType::STRING) {
        const std::string kind = py::module_::import("numpy").attr("dtype")(dtype).attr("kind").cast<std::string>();
        if (kind == "i" || kind == "u" || kind == "b") {
            throw std::invalid_argument("Column '" + detail::message_text(c.name()) + "' has " + std::to_string(nulls) +
                                  (nulls == 1 ? " null" : " nulls") + ", which an array of " +
                                  py::str(dtype).cast<std::string>() + " cannot hold");
        }
    }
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
