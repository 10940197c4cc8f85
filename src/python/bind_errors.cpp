// The exception classes of the failures that carry a kind (tolvi/errors.hpp),
// and their raising. Each class subclasses the built-in exception that the
// failure's standard exception gives, so every except clause written for the
// built-in one still catches it; the message is the native one.

#include <array>
#include <cstring>
#include <string>

#include "bindings.hpp"
#include "tolvi/errors.hpp"

namespace tolvi::python {
namespace {

struct ErrorClass {
    const char* name;
    const char* doc;
    // Built-in bases after TolviError (or the named module class), as CPython objects.
    std::array<PyObject*, 3> bases;
    const char* parent = nullptr;  // a class of this module defined before, instead of TolviError
};

constexpr std::size_t kKinds = static_cast<std::size_t>(ErrorKind::UNREADABLE_VALUE) + 1;

// Defined once at import and kept for the life of the process (the module
// supports one interpreter only).
PyObject* g_base = nullptr;
std::array<PyObject*, kKinds> g_classes{};

ErrorClass class_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::FILE_OPEN:
            return {"FileOpenError", "A file that cannot be opened; errno and strerror say why.", {PyExc_RuntimeError}};
        case ErrorKind::FILE_READ:
            return {"FileReadError",
                    "A file whose reading failed, or whose compressed data is cut short or corrupt.",
                    {PyExc_RuntimeError}};
        case ErrorKind::FILE_CHANGED:
            return {"FileChangedError", "A file cut short while it was read.", {}, "FileReadError"};
        case ErrorKind::RECORD_TOO_LONG:
            return {"RecordTooLongError", "A record longer than the reader takes.", {PyExc_RuntimeError}};
        case ErrorKind::UNTERMINATED_QUOTE:
            return {"UnterminatedQuoteError", "A quoted field that is never closed; line is where it opened.",
                    {PyExc_RuntimeError}};
        case ErrorKind::INVALID_ENCODING:
            return {"InvalidEncodingError",
                    "Bytes that are not valid in the file's encoding; offset is their byte offset in the file.",
                    {PyExc_ValueError}};
        case ErrorKind::EMPTY_COLUMN_NAME:
            return {"EmptyColumnNameError", "An empty (or blank) column name in the header.", {}, "HeaderError"};
        case ErrorKind::DUPLICATE_COLUMN_NAME:
            return {"DuplicateColumnNameError", "A column name the header holds twice.", {}, "HeaderError"};
        case ErrorKind::COLUMN_NOT_FOUND:
            // RuntimeError from a read, IndexError from a frame's lookups and
            // the cleaning operations, KeyError from frame[name]: one class for all.
            return {"ColumnNotFoundError", "A column name (or position) that the frame or file lacks.",
                    {PyExc_KeyError, PyExc_IndexError, PyExc_RuntimeError}};
        case ErrorKind::EXTRA_FIELDS:
            return {"ExtraFieldsError", "A record with more fields than the header (or the first row).",
                    {PyExc_ValueError}};
        case ErrorKind::UNREADABLE_VALUE:
            return {"UnreadableValueError", "A text that does not read whole as its column's given type.",
                    {PyExc_ValueError}};
    }
    return {"TolviError", "", {PyExc_RuntimeError}};
}

py::object new_class(py::module_& m, const std::string& name, const char* doc, const py::tuple& bases,
                     const py::dict& attributes) {
    const std::string qualified = "_tolvi_cpp." + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), attributes.ptr());
    if (cls == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(cls);
    m.attr(name.c_str()) = owned;
    return owned;
}

void set(PyObject* exc, const char* name, const py::object& value) {
    if (PyObject_SetAttrString(exc, name, value.ptr()) != 0) throw py::error_already_set();
}

// Bytes from outside (a path, a name, a cell) that may not be UTF-8, as str:
// undecodable bytes as surrogate escapes, as os.fsdecode gives them.
py::object text_of(const std::optional<std::string>& bytes) {
    if (!bytes) return py::none();
    PyObject* s = PyUnicode_DecodeUTF8(bytes->data(), static_cast<Py_ssize_t>(bytes->size()), "surrogateescape");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

}  // namespace

void bind_errors(py::module_& m) {
    py::dict fields;
    for (const char* name : {"path", "line", "column", "text"}) fields[name] = py::none();
    g_base = new_class(m, "TolviError",
                       "A failure of tolvi with a kind; path, line (physical, from 1), column (a name) and text\n"
                       "say where, when known (else None).",
                       py::make_tuple(py::handle(PyExc_Exception)), fields)
                 .release()
                 .ptr();
    // The parent of the header kinds, a module attribute that class_of names.
    new_class(m, "HeaderError", "A header that cannot name the columns.",
              py::make_tuple(py::handle(g_base), py::handle(PyExc_RuntimeError)), py::dict());
    for (std::size_t k = 0; k < kKinds; ++k) {
        const ErrorClass error_class = class_of(static_cast<ErrorKind>(k));
        py::list bases;
        if (error_class.parent != nullptr) bases.append(m.attr(error_class.parent));
        else bases.append(py::handle(g_base));
        for (PyObject* b : error_class.bases)
            if (b != nullptr) bases.append(py::handle(b));
        py::dict attributes;
        if (static_cast<ErrorKind>(k) == ErrorKind::COLUMN_NOT_FOUND)
            attributes["__str__"] = py::handle(PyExc_BaseException).attr("__str__");
        if (static_cast<ErrorKind>(k) == ErrorKind::FILE_OPEN || static_cast<ErrorKind>(k) == ErrorKind::FILE_READ) {
            attributes["errno"] = py::none();
            attributes["strerror"] = py::none();
        }
        if (static_cast<ErrorKind>(k) == ErrorKind::INVALID_ENCODING) {
            attributes["offset"] = py::none();
            attributes["encoding"] = py::none();
        }
        g_classes[k] = new_class(m, error_class.name, error_class.doc, py::tuple(bases), attributes).release().ptr();
    }
}

bool raise_error(const ErrorInfo& error, PyObject* builtin, const py::str& message) {
    PyObject* const cls = g_classes[static_cast<std::size_t>(error.kind())];
    // A kind thrown as another standard exception than its class expects
    // falls back to the built-in class: callers' except clauses come first.
    if (cls == nullptr || PyObject_IsSubclass(cls, builtin) != 1) {
        PyErr_Clear();
        return false;
    }
    py::object exc = py::reinterpret_steal<py::object>(PyObject_CallOneArg(cls, message.ptr()));
    if (!exc) throw py::error_already_set();
    const ErrorPlace& place = error.place();
    set(exc.ptr(), "path", text_of(place.path));
    if (place.line != 0) set(exc.ptr(), "line", py::int_(place.line));
    set(exc.ptr(), "column", text_of(place.column));
    set(exc.ptr(), "text", text_of(place.text));
    if (error.kind() == ErrorKind::FILE_OPEN || error.kind() == ErrorKind::FILE_READ) {
        if (place.system_error != 0) {
            set(exc.ptr(), "errno", py::int_(place.system_error));
            set(exc.ptr(), "strerror", py::str(std::strerror(place.system_error)));
        }
    }
    if (error.kind() == ErrorKind::INVALID_ENCODING) {
        set(exc.ptr(), "offset", py::int_(place.offset));
        set(exc.ptr(), "encoding", py::str(place.encoding));
    }
    PyErr_SetObject(cls, exc.ptr());
    return true;
}

}  // namespace tolvi::python
