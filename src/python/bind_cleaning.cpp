/*
 * Exposes the frame cleaning operations as Python module functions. Every binding takes the same
 * path: the frame argument goes through require, is copied into a local snapshot, and the
 * operation then runs inside without_gil on thread_count(threads) threads, with its result
 * returned to Python. Options such as subset, keep, case_type, errors and numbers are passed
 * through as given. threads is keyword-only and defaults to 1.
 */
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "released_call_internal.hpp"
#include "core/parallel.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi::python {

// Each function works on a copy of the frame taken with the lock held (its
// columns' storage shared, not copied), then lets the lock go.
void bind_cleaning(py::module_& m) {
    m.def(
        "drop_nulls",
        [](const Frame* frame, const Subset& subset, std::int64_t threads) {
            const Frame snapshot = require(frame);
            // The lambda reads only locals of this call (snapshot and subset), which is what lets
            // it run once the lock is released.
            return without_gil(thread_count(threads), [&] { return drop_nulls(snapshot, subset); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::kw_only(), py::arg("threads") = 1);
    m.def(
        "fill_nulls",
        [](const Frame* frame, const py::object& value, const Subset& subset, std::int64_t threads) {
            // The fill value is turned into a CellValue first, while the lock is still held,
            // because reading the Python object needs it. Inside without_gil only the converted
            // value is used.
            const CellValue fill = fill_value_from_object(value);
            const Frame snapshot = require(frame);
            return without_gil(thread_count(threads), [&] { return fill_nulls(snapshot, fill, subset); });
        },
        py::arg("frame"), py::arg("value"), py::arg("subset") = py::none(), py::kw_only(), py::arg("threads") = 1);
    m.def(
        "drop_duplicates",
        [](const Frame* frame, const Subset& subset, const std::string& keep, std::int64_t threads) {
            // keep defaults to "first" and is passed unchecked to drop_duplicates, which alone
            // decides which values it takes.
            const Frame snapshot = require(frame);
            return without_gil(thread_count(threads), [&] { return drop_duplicates(snapshot, subset, keep); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("keep") = "first", py::kw_only(),
        py::arg("threads") = 1);
    m.def(
        "strip_whitespace",
        [](const Frame* frame, const Subset& subset, bool unicode, std::int64_t threads) {
            const Frame snapshot = require(frame);
            return without_gil(thread_count(threads), [&] { return strip_whitespace(snapshot, subset, unicode); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("unicode") = false, py::kw_only(),
        py::arg("threads") = 1);
    m.def(
        "normalize_case",
        [](const Frame* frame, const Subset& subset, const std::string& case_type, bool unicode, std::int64_t threads) {
            const Frame snapshot = require(frame);
            return without_gil(thread_count(threads),
                               [&] { return normalize_case(snapshot, subset, case_type, unicode); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("case_type") = "lower",
        py::arg("unicode") = false, py::kw_only(), py::arg("threads") = 1);
    m.def(
        "rename_columns",
        [](const Frame* frame, const NameMap& mapping, std::int64_t threads) {
            const Frame snapshot = require(frame);
            return without_gil(thread_count(threads), [&] { return rename_columns(snapshot, mapping); });
        },
        py::arg("frame"), py::arg("mapping"), py::kw_only(), py::arg("threads") = 1);
    m.def(
        "cast_types",
        [](const Frame* frame, const NameMap& mapping, const std::string& errors, std::int64_t threads,
           const std::string& numbers) {
            // numbers comes after the keyword-only marker, so like threads it can be given only by
            // keyword. errors defaults to "prefix" and numbers to "c".
            const Frame snapshot = require(frame);
            return without_gil(thread_count(threads), [&] { return cast_types(snapshot, mapping, errors, numbers); });
        },
        py::arg("frame"), py::arg("mapping"), py::arg("errors") = "prefix", py::kw_only(), py::arg("threads") = 1,
        py::arg("numbers") = "c");

    m.def("available_cores", &detail::available_cores,
          "The cores this process may run on (its CPU affinity), at least 1: the package's default for threads.");
}

}  // namespace tolvi::python
