#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "bindings.hpp"

namespace tolvi::python {
namespace {

// The base object of a view: keeps the Python column alive and the native
// column pinned until NumPy drops the last array that shares the buffer.
struct ViewPin {
    ViewPin(py::object owner, Column& column) : owner(std::move(owner)), column(column) {
        column.pin();
    }
    ~ViewPin() { column.unpin(); }
    ViewPin(const ViewPin&) = delete;
    ViewPin& operator=(const ViewPin&) = delete;

    py::object owner;
    Column& column;
};

py::capsule make_pin(const py::object& self, Column& column) {
    auto pin = std::make_unique<ViewPin>(self, column);
    py::capsule capsule(pin.get(), "tolvi.view_pin",
                        [](void* p) { std::unique_ptr<ViewPin>(static_cast<ViewPin*>(p)); });
    pin.release();  // owned by the capsule from here on
    return capsule;
}

template <class T>
py::array numeric_view(const py::object& self, DType wanted, const char* message) {
    Column& column = require(self.cast<Column*>());
    if (column.dtype() != wanted) throw std::runtime_error(message);
    column.assert_type_consistency();
    // Pin before taking the address: pinning may give the column its own copy.
    py::capsule pin = make_pin(self, column);
    const auto& values = std::get<std::vector<T>>(column.data());
    const auto n = static_cast<py::ssize_t>(values.size());
    // An empty vector may have no buffer; NumPy then makes its own empty array.
    return py::array_t<T>({n}, {static_cast<py::ssize_t>(sizeof(T))},
                          const_cast<T*>(values.data()), pin);
}

// Rows from which an array is filled with the lock let go.
constexpr std::size_t kUnlockedRows = std::size_t{1} << 16;

// A new bool array of `rows` elements, filled by fill(data) (without the lock
// for long arrays: fill must read only what belongs to the call).
template <class Fill>
py::array new_bool_array(std::size_t rows, const Fill& fill) {
    py::array_t<bool> out(static_cast<py::ssize_t>(rows));
    bool* dst = out.mutable_data();
    if (rows < kUnlockedRows) {
        fill(dst);
    } else {
        const py::gil_scoped_release unlocked;
        fill(dst);
    }
    return out;
}

void copy_bits(const Bitmap& bits, bool* dst) {
    for (std::size_t k = 0; k < bits.word_count(); ++k) {
        const Bitmap::Word w = bits.word(k);
        const std::size_t n = std::min(Bitmap::kWordBits, bits.size() - k * Bitmap::kWordBits);
        for (std::size_t j = 0; j < n; ++j) *dst++ = (w >> j) & 1;
    }
}

// The null flags of a copy of the column taken with the lock held.
py::array null_mask_array(const Column& column) {
    const Column snapshot = column;
    return new_bool_array(snapshot.size(), [&snapshot](bool* dst) { copy_bits(snapshot.null_bits(), dst); });
}

// The stored bools of a BOOL column, one element per row (false at null rows).
py::array bools_to_array(const Column& column) {
    const Column snapshot = column;
    const auto& values = std::get<std::vector<bool>>(snapshot.stored_values());
    return new_bool_array(snapshot.size(), [&](bool* dst) {
        if (!snapshot.compact()) {
            copy_bits(Bitmap(values), dst);
            return;
        }
        std::fill(dst, dst + snapshot.size(), false);
        std::size_t k = 0;
        snapshot.null_bits().for_each_clear([&](std::size_t r) { dst[r] = values[k++]; });
    });
}

// One element per row: None at null rows, else make(k) for the stored value
// k of the row (a compact column stores its non-null rows' values only).
template <class Make>
py::list build_list(const Column& column, Make make) {
    const auto nulls = column.null_bits().reader();
    const bool compact = column.compact();
    const std::size_t n = column.size();
    py::list out(static_cast<py::ssize_t>(n));
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item;
        if (nulls[i]) {
            item = Py_NewRef(Py_None);
        } else {
            item = make(compact ? k++ : i);
            if (item == nullptr) throw py::error_already_set();
        }
        PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), item);
    }
    return out;
}

py::list to_python_list(const Column& column) {
    switch (column.dtype()) {
        case DType::STRING: {
            const auto texts = column.stored_texts();
            const auto& v = texts->cells();
            return build_list(column, [&v](std::size_t i) {
                return PyUnicode_DecodeUTF8(v[i].data(), static_cast<py::ssize_t>(v[i].size()),
                                            nullptr);
            });
        }
        case DType::INT64: {
            const auto& v = std::get<std::vector<std::int64_t>>(column.stored_values());
            return build_list(column, [&v](std::size_t i) { return PyLong_FromLongLong(v[i]); });
        }
        case DType::FLOAT64: {
            const auto& v = std::get<std::vector<double>>(column.stored_values());
            return build_list(column, [&v](std::size_t i) { return PyFloat_FromDouble(v[i]); });
        }
        case DType::BOOL: {
            const auto& v = std::get<std::vector<bool>>(column.stored_values());
            return build_list(column, [&v](std::size_t i) { return Py_NewRef(v[i] ? Py_True : Py_False); });
        }
        default: {
            // NULL_TYPE (and out-of-range types): every row reads as None.
            py::list out(static_cast<py::ssize_t>(column.size()));
            for (std::size_t i = 0; i < column.size(); ++i)
                PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), Py_NewRef(Py_None));
            return out;
        }
    }
}

}  // namespace

void ensure_no_views(const Column& column) {
    if (column.pinned()) {
        throw py::buffer_error(
            "Cannot append to a column while a NumPy view of its values exists");
    }
}

DType type_arg(const TypeArg& type, const std::string& what) {
    if (const auto* dtype = std::get_if<DType>(&type)) return storing_dtype(*dtype, what);
    return storing_dtype(std::get<std::string>(type), what);
}

void bind_column(py::module_& m) {
    py::enum_<DType>(m, "DType")
        .value("STRING", DType::STRING)
        .value("INT64", DType::INT64)
        .value("FLOAT64", DType::FLOAT64)
        .value("BOOL", DType::BOOL)
        .value("NULL_TYPE", DType::NULL_TYPE)
        .export_values();
    // The package reads every type argument through this, so that each takes
    // the same names and refuses others with the same message.
    m.def("dtype_from_name", &type_arg, py::arg("dtype"), py::arg("what"));

    py::class_<Column>(m, "Column")
        .def(py::init<const std::string&, DType>(), py::arg("name"), py::arg("dtype"))
        .def("name", &Column::name)
        .def("dtype", &Column::dtype)
        .def("size", &Column::size)
        .def("is_null", &Column::is_null)
        .def("memory_usage", &Column::memory_usage)
        .def("push_null",
             [](Column& c) {
                 ensure_no_views(c);
                 c.push_null();
             })
        .def("push_back",
             [](Column& c, const py::handle& value) {
                 ensure_no_views(c);
                 if (value.is_none()) {
                     c.push_null();
                     return;
                 }
                 c.push_back(object_to_cell(value));
             })
        .def("at",
             [](const Column& c, std::size_t i) -> py::object {
                 if (c.is_null(i)) return py::none();
                 return cell_to_object(c.at(i));
             })
        .def("to_numpy_float",
             [](const py::object& self) {
                 return numeric_view<double>(self, DType::FLOAT64, "Not a FLOAT64 column");
             },
             "The column's float64 values as a NumPy view of its storage, no copy. Null rows hold the raw "
             "placeholder value (0.0), not NaN: read get_null_mask() beside it, or use np.asarray(column), "
             "which gives NaN at the nulls.")
        .def("to_numpy_int",
             [](const py::object& self) {
                 return numeric_view<std::int64_t>(self, DType::INT64, "Not an INT64 column");
             },
             "The column's int64 values as a NumPy view of its storage, no copy. Null rows hold the raw "
             "placeholder value (0): read get_null_mask() beside it, or use np.asarray(column), which gives "
             "float64 with NaN at the nulls.")
        .def("to_numpy_bool",
             [](const py::object& self) {
                 const Column& c = require(self.cast<const Column*>());
                 if (c.dtype() != DType::BOOL) throw std::runtime_error("Not a BOOL column");
                 return bools_to_array(c);
             },
             "The column's bools as a new NumPy array. Null rows hold False: read get_null_mask() beside it, "
             "or use np.asarray(column), which gives objects with None at the nulls.")
        .def("to_python_list", &to_python_list)
        .def("get_null_mask", &null_mask_array);
}

}  // namespace tolvi::python
