#pragma once
// How many records an input holds, estimated before it is read, so that the
// columns can reserve their storage once.

#include <cstddef>

#include "csv/input.hpp"

namespace tolvi::csv_detail {

// About the number of records of the input, rather more than fewer when the
// estimate is sure, and the records seen so far when it cannot be.
std::size_t estimate_records(const Input& in);

}  // namespace tolvi::csv_detail
