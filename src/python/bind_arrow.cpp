// The Arrow PyCapsule interface: frames and columns handed out as capsules of
// the Arrow C structs, and frames built from any object that offers them.

#include <memory>

#include "bindings.hpp"
#include "released_call_internal.hpp"
#include "tolvi/arrow.hpp"

namespace tolvi::python {
namespace {

constexpr const char* kSchemaName = "arrow_schema";
constexpr const char* kArrayName = "arrow_array";
constexpr const char* kStreamName = "arrow_array_stream";

// A capsule's destructor releases a struct that no consumer took over, then
// frees the struct itself.
template <class T>
void destroy_struct(PyObject* capsule) {
    auto* value = static_cast<T*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
    if (value == nullptr) {
        PyErr_Clear();
        return;
    }
    std::unique_ptr<T> owned(value);
    if (owned->release != nullptr) owned->release(owned.get());
}

// Fills a new struct with `fill` and wraps it in a capsule.
template <class T, class Fill>
py::capsule capsule_of(const char* name, Fill fill) {
    auto value = std::make_unique<T>();
    fill(value.get());
    PyObject* capsule = PyCapsule_New(value.get(), name, destroy_struct<T>);
    if (capsule == nullptr) {
        value->release(value.get());
        throw py::error_already_set();
    }
    value.release();  // owned by the capsule from here on
    return py::reinterpret_steal<py::capsule>(capsule);
}

template <class T>
T* capsule_pointer(const py::handle& capsule, const char* name) {
    auto* value = static_cast<T*>(PyCapsule_GetPointer(capsule.ptr(), name));
    if (value == nullptr) throw py::error_already_set();
    return value;
}

// The consumer's wish, read from the schema capsule it passed (or None).
const ArrowSchema* requested(const py::object& requested_schema) {
    if (requested_schema.is_none()) return nullptr;
    return capsule_pointer<ArrowSchema>(requested_schema, kSchemaName);
}

arrow::TextLayout column_layout(const py::object& requested_schema) {
    const ArrowSchema* wish = requested(requested_schema);
    return wish == nullptr ? arrow::TextLayout::VIEW : arrow::requested_layout(*wish);
}

// Takes the struct out of a capsule; the capsule is left with a released one.
template <class T>
T take_struct(const py::handle& capsule, const char* name) {
    T* value = capsule_pointer<T>(capsule, name);
    if (value->release == nullptr) throw py::value_error("The Arrow data of this capsule was already taken");
    T out{};
    arrow::move_struct(*value, out);
    return out;
}

Frame from_arrow(const py::object& source) {
    if (py::hasattr(source, "__arrow_c_stream__")) {
        const py::object capsule = source.attr("__arrow_c_stream__")();
        ArrowArrayStream stream = take_struct<ArrowArrayStream>(capsule, kStreamName);
        py::gil_scoped_release unlocked;
        return arrow::import_stream(stream);
    }
    if (py::hasattr(source, "__arrow_c_array__")) {
        const py::tuple capsules = source.attr("__arrow_c_array__")();
        if (capsules.size() != 2) throw py::type_error("__arrow_c_array__ must return two capsules");
        ArrowSchema schema = take_struct<ArrowSchema>(capsules[0], kSchemaName);
        arrow::OwnedSchema owned_schema(schema);  // released should the array capsule be bad
        ArrowArray array = take_struct<ArrowArray>(capsules[1], kArrayName);
        py::gil_scoped_release unlocked;
        return arrow::import_array(*owned_schema.get(), array);
    }
    throw py::type_error("from_arrow needs an object with __arrow_c_stream__ or __arrow_c_array__, not " +
                         py::str(py::type::of(source).attr("__name__")).cast<std::string>());
}

}  // namespace

void bind_arrow(py::module_& m) {
    auto column = py::reinterpret_borrow<py::class_<Column>>(m.attr("Column"));
    column
        .def("__arrow_c_schema__",
             [](const Column& c) {
                 return capsule_of<ArrowSchema>(
                     kSchemaName, [&](ArrowSchema* out) { arrow::export_schema(c, arrow::TextLayout::VIEW, out); });
             })
        .def(
            "__arrow_c_array__",
            [](const Column& c, const py::object& requested_schema) {
                const auto layout = column_layout(requested_schema);
                auto schema = capsule_of<ArrowSchema>(kSchemaName,
                                                      [&](ArrowSchema* out) { arrow::export_schema(c, layout, out); });
                // The buffers are made without the lock, from a copy of the column.
                const Column snapshot = c;
                auto array = capsule_of<ArrowArray>(kArrayName, [&](ArrowArray* out) {
                    without_gil(1, [&] { arrow::export_array(snapshot, layout, out); });
                });
                return py::make_tuple(schema, array);
            },
            py::arg("requested_schema") = py::none())
        .def(
            "__arrow_c_stream__",
            [](const Column& c, const py::object& requested_schema) {
                const auto layout = column_layout(requested_schema);
                return capsule_of<ArrowArrayStream>(
                    kStreamName, [&](ArrowArrayStream* out) { arrow::export_stream(c, layout, out); });
            },
            py::arg("requested_schema") = py::none());

    auto frame = py::reinterpret_borrow<py::class_<Frame>>(m.attr("Frame"));
    frame
        .def("__arrow_c_schema__",
             [](const Frame& f) {
                 const std::vector<arrow::TextLayout> layouts(f.num_cols(), arrow::TextLayout::VIEW);
                 return capsule_of<ArrowSchema>(kSchemaName,
                                                [&](ArrowSchema* out) { arrow::export_schema(f, layouts, out); });
             })
        .def(
            "__arrow_c_array__",
            [](const Frame& f, const py::object& requested_schema) {
                const auto layouts = arrow::requested_layouts(f, requested(requested_schema));
                auto schema = capsule_of<ArrowSchema>(kSchemaName,
                                                      [&](ArrowSchema* out) { arrow::export_schema(f, layouts, out); });
                // The buffers are made without the lock, from a copy of the frame.
                const Frame snapshot = f;
                auto array = capsule_of<ArrowArray>(kArrayName, [&](ArrowArray* out) {
                    without_gil(1, [&] { arrow::export_array(snapshot, layouts, out); });
                });
                return py::make_tuple(schema, array);
            },
            py::arg("requested_schema") = py::none())
        .def(
            "__arrow_c_stream__",
            [](const Frame& f, const py::object& requested_schema) {
                const auto layouts = arrow::requested_layouts(f, requested(requested_schema));
                return capsule_of<ArrowArrayStream>(
                    kStreamName, [&](ArrowArrayStream* out) { arrow::export_stream(f, layouts, out); });
            },
            py::arg("requested_schema") = py::none())
        .def_static("from_arrow", &from_arrow, py::arg("source"));

    m.def("_arrow_live_exports", &arrow::live_exports);
    // The offsets layout each column's texts fit (tolvi.to_arrow): "string",
    // "large_string", or None for a column of another type.
    m.def("_arrow_offsets_layouts", [](const Frame& frame) {
        py::list layouts;
        for (std::size_t i = 0; i < frame.num_cols(); ++i) {
            const Column& column = frame.column(i);
            if (column.dtype() != DType::STRING) layouts.append(py::none());
            else layouts.append(arrow::offsets_layout(column) == arrow::TextLayout::LARGE ? "large_string" : "string");
        }
        return layouts;
    });
}

}  // namespace tolvi::python
