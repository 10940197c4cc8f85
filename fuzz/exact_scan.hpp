#pragma once
// The switch that makes CsvReader::read use its exact record scanner alone,
// so that the fuzz targets can hold it against the block scanner.

#include "csv/block_scanner.hpp"

namespace fuzz_support {

using ExactScanOnly = tolvi::csv_detail::ExactScanOnly;

}  // namespace fuzz_support
