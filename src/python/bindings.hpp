#pragma once
// Shared pieces of the extension module: registration steps and the
// conversions between Python objects and cells.

#include <pybind11/pybind11.h>

#include <string>
#include <variant>

#include "tolvi/column.hpp"
#include "tolvi/errors.hpp"
#include "tolvi/types.hpp"

namespace tolvi::python {

namespace py = pybind11;

// Registration steps, called in this order by the module definition.
void bind_column(py::module_& m);    // DType, its members, Column and its exports
void bind_frame(py::module_& m);     // Frame
void bind_csv(py::module_& m);       // CsvConfig, CsvReader
void bind_write(py::module_& m);     // write_csv
void bind_cleaning(py::module_& m);  // the seven cleaning functions
void bind_arrow(py::module_& m);     // the Arrow PyCapsule interface of Column and Frame, Frame.from_arrow
void bind_protocols(py::module_& m); // len, item access, iteration, __array__, equals, pickling
void bind_errors(py::module_& m);    // the exception classes of failures with a kind (TolviError and its subclasses)

// Sets the Python error of a failure with a kind: its class, its message and
// its place; false (nothing set) when its class does not subclass `builtin`,
// the class its standard exception gives.
bool raise_error(const ErrorInfo& error, PyObject* builtin, const py::str& message);

// A type given as a DType or by its name; read by storing_dtype (types.hpp),
// the one table of type names, wherever an argument takes a type.
using TypeArg = std::variant<DType, std::string>;
DType type_arg(const TypeArg& type, const std::string& what);

// bool, int, float, else text (str, bytes, bytearray); anything else fails with the cast error.
CellValue object_to_cell(const py::handle& obj);
// null -> None, string -> str (strict UTF-8), int, float, bool.
py::object cell_to_object(const CellValue& cell);
// str, bool, int, float; every other object (None, bytes, ...) is the null fill.
CellValue fill_value_from_object(const py::handle& obj);

// Arguments of a bound class are taken by pointer so that None gets through
// the argument matching and fails here, as a RuntimeError with an empty message.
template <class T>
T& require(T* object) {
    if (object == nullptr) throw py::cast_error("");
    return *object;
}

// Raises BufferError while a NumPy view of the column's values is alive:
// growing the vector would leave the view reading freed memory.
void ensure_no_views(const Column& column);

}  // namespace tolvi::python
