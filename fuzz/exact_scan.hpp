#pragma once
// The switch that makes CsvReader::read use its exact record scanner alone,
// so that the fuzz targets can hold it against the block scanner.

#include "../tests/cpp/read_hooks.hpp"

namespace fuzz_support {

using ExactScanOnly = test_support::ExactScanOnly;

}  // namespace fuzz_support
