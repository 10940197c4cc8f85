#include "bindings.hpp"

namespace tolvi::python {

void bind_cleaning(py::module_&) {}

}  // namespace tolvi::python
