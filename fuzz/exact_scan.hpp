#pragma once
// The switch that makes CsvReader::read use its exact record scanner alone,
// so that the fuzz targets can hold it against the block scanner; and the
// chunk size of reads on several threads, so that small inputs have many.

#include "../tests/cpp/read_hooks.hpp"

namespace fuzz_support {

using ExactScanOnly = test_support::ExactScanOnly;
using ChunkBytes = test_support::ChunkBytes;

}  // namespace fuzz_support
