#include "bindings.hpp"

PYBIND11_MODULE(_tolvi_cpp, m) {
    m.doc() = "tolvi C++ backend";
    tolvi::python::bind_column(m);
    tolvi::python::bind_frame(m);
    tolvi::python::bind_csv(m);
    tolvi::python::bind_cleaning(m);
}
