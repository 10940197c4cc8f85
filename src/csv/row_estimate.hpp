#pragma once
// How many records an input holds, estimated before it is read, so that the
// columns can reserve their storage once.

#include <cstddef>

#include "csv/input.hpp"

namespace tolvi::csv_detail {

// About the number of records of the input, rather more than fewer when the
// estimate is sure, and the records seen so far when it cannot be; at most
// `at_most`, which the loaded bytes may show without a look further.
std::size_t estimate_records(const Input& in, std::size_t at_most);

}  // namespace tolvi::csv_detail
