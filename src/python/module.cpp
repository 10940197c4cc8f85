#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "bindings.hpp"
#include "tolvi/errors.hpp"
#include "tolvi/large_blocks.hpp"

namespace {

namespace py = pybind11;

// The Python exception pybind11 gives each standard exception.
PyObject* python_type_of(const std::exception& e) {
    if (dynamic_cast<const std::out_of_range*>(&e)) return PyExc_IndexError;
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e) ||
        dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e))
        return PyExc_ValueError;
    if (dynamic_cast<const std::overflow_error*>(&e)) return PyExc_OverflowError;
    if (dynamic_cast<const std::bad_alloc*>(&e)) return PyExc_MemoryError;
    return PyExc_RuntimeError;
}

// A message can carry bytes from outside (a path, a column name) that are not
// UTF-8. Decoding it strictly would replace the error raised by a
// UnicodeDecodeError, so such a message is decoded with backslash escapes.
py::object message_of(const char* what) {
    const auto size = static_cast<Py_ssize_t>(std::strlen(what));
    py::object strict = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(what, size, nullptr));
    if (strict) return strict;
    PyErr_Clear();
    py::object escaped = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(what, size, "backslashreplace"));
    if (!escaped) throw py::error_already_set();
    return escaped;
}

// A failure with a kind raises its class (bind_errors.cpp); one with an
// undecodable message the built-in class with the escaped message. Every
// other exception takes pybind11's standard translation.
void translate(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const py::error_already_set&) {
        throw;
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const tolvi::ErrorInfo& info) {
        const auto* e = dynamic_cast<const std::exception*>(&info);
        if (e == nullptr) throw;
        PyObject* const builtin = python_type_of(*e);
        const py::str message = message_of(info.message());
        if (!tolvi::python::raise_error(info, builtin, message)) PyErr_SetObject(builtin, message.ptr());
    } catch (const std::exception& e) {
        const char* what = e.what();
        const auto size = static_cast<Py_ssize_t>(std::strlen(what));
        py::object strict = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(what, size, nullptr));
        if (strict) throw;
        PyErr_Clear();
        PyErr_SetObject(python_type_of(e), message_of(what).ptr());
    }
}

}  // namespace

PYBIND11_MODULE(_tolvi_cpp, m) {
    m.doc() = "tolvi C++ backend";
    py::register_local_exception_translator(translate);
    tolvi::python::bind_column(m);
    tolvi::python::bind_frame(m);
    tolvi::python::bind_csv(m);
    tolvi::python::bind_write(m);
    tolvi::python::bind_cleaning(m);
    tolvi::python::bind_arrow(m);
    tolvi::python::bind_protocols(m);
    tolvi::python::bind_errors(m);
    m.def("release_unused_memory", &tolvi::detail::release_kept_large_blocks,
          "Gives back to the system the large blocks that frames and columns released and that are kept\n"
          "for about a second for reuse (see the README's \"Memory and limits of a read\").");
}
