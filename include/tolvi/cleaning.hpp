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

// What cast_types does with a value that is not one of the target type.
enum class CastErrors {
    // Texts by their leading number as the standard stoll / stod read it
    // ("12abc" is 12, "3.5kg" 3.5), bools by "true" or "1" (anything else is
    // false), doubles to text with six decimals and to int64 by truncation;
    // what has no leading number becomes null.
    PREFIX,
    // A text converts only when the whole of it is a value of the type (int64:
    // an optional sign and digits; float64: a decimal number, inf or nan; bool:
    // true, false, 1 or 0 in any letter case; no blanks around any of them);
    // a double becomes its shortest round-trip text, and an int64 only when
    // it is a whole number in range. Anything else becomes null.
    NULLS,
    // As NULLS, but the first value that does not convert throws
    // std::invalid_argument naming the column, the row and the value.
    RAISE,
};

// "prefix", "null" or "raise"; anything else throws std::invalid_argument.
CastErrors cast_errors_from_string(const std::string& errors);

// Converts columns to "string", "int64", "float64" or "bool". Numbers convert
// to numbers by value (int64 to the nearest double, bool to 1 / 0) and to bool
// by "non-zero is true" under every rule.
//
// `numbers` says how NULLS and RAISE read texts: Numbers::C as described
// there, Numbers::STRICT by the reader's grammar (blanks around a text
// allowed, bools true or false only, a float64 text past the double range its
// infinity or zero), so a cast reads a text as the reader under that option
// would. STRICT with PREFIX throws std::invalid_argument.
Frame cast_types(const Frame& frame, const NameMap& mapping, CastErrors errors = CastErrors::PREFIX,
                 Numbers numbers = Numbers::C);
// errors "prefix", "null" or "raise"; numbers "c" or "strict".
Frame cast_types(const Frame& frame, const NameMap& mapping, const std::string& errors,
                 const std::string& numbers = "c");

}  // namespace tolvi
