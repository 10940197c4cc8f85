#pragma once
// Everything of the native library.

#include "tolvi/cleaning.hpp"
#include "tolvi/column.hpp"
#include "tolvi/csv_config.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/frame.hpp"
#include "tolvi/types.hpp"
#include "tolvi/value_to_text.hpp"
