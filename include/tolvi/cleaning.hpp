#pragma once
// The seven cleaning operations. Each returns a new frame; the input is never changed.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tolvi/frame.hpp"
#include "tolvi/types.hpp"

namespace tolvi {

using Subset = std::optional<std::vector<std::string>>;
using NameMap = std::unordered_map<std::string, std::string>;

// Drops every row with a null in a selected column.
Frame drop_nulls(const Frame& frame, const Subset& subset);

// Drops rows whose selected cells repeat another row's; keep is "first", "last" or "none".
Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep);

// Replaces the nulls of the selected columns with `value` converted to each column's type.
Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset);

// Trims space, tab, LF and CR from both ends of the selected string cells.
Frame strip_whitespace(const Frame& frame, const Subset& subset);

// case_type is "lower", "upper" or "title".
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type);

// Renames columns simultaneously by current name.
Frame rename_columns(const Frame& frame, const NameMap& mapping);

// Converts columns to "string", "int64", "float64" or "bool".
Frame cast_types(const Frame& frame, const NameMap& mapping);

}  // namespace tolvi
