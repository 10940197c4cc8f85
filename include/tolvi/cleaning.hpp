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
// With `unicode`, trims every Unicode White_Space character instead (no-break
// space, the U+2000 spaces, ideographic space, vertical tab, form feed, ...);
// bytes that are not UTF-8 end the trimming.
Frame strip_whitespace(const Frame& frame, const Subset& subset, bool unicode = false);

// case_type is "lower", "upper" or "title". Without `unicode` only ASCII
// letters change (title case follows the locale byte by byte); with it every
// letter UTF-8 encodes changes by its simple (one to one) case mapping, and
// bytes that are not UTF-8 are kept as they are.
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type,
                     bool unicode = false);

// Renames columns simultaneously by current name.
Frame rename_columns(const Frame& frame, const NameMap& mapping);

// Converts columns to "string", "int64", "float64" or "bool".
Frame cast_types(const Frame& frame, const NameMap& mapping);

}  // namespace tolvi
