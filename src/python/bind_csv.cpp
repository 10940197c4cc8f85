#include "bindings.hpp"

namespace tolvi::python {

void bind_csv(py::module_&) {}

}  // namespace tolvi::python
