#pragma once
// The options of a read that concern columns, checked and resolved against
// the header: the types given by dtypes, the decimal mark.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvi/csv_config.hpp"
#include "tolvi/errors.hpp"
#include "tolvi/types.hpp"

namespace tolvi::csv_detail {

// Throws std::invalid_argument for a decimal mark other than '.' or ',', a
// decimal mark equal to the delimiter, and a given type that stores no
// values (NULL_TYPE). Checked before the file is opened.
void check_options(const CsvConfig& config);

// "decimal must be '.' or ',', not 'x'": the one message for a wrong decimal mark.
std::string decimal_fault(std::string_view mark);

// The given type of each header position, or none where it is inferred.
// Throws std::runtime_error "Column not found: " + name (or "position " + n)
// for a dtypes key the header lacks, as usecols does.
std::vector<std::optional<DType>> given_types(const std::vector<std::string>& header, const CsvConfig& config);

// "Column not found: " + name, a std::runtime_error of the reader.
Error<std::runtime_error> column_not_found(const std::string& name);

// `Column 'zip' line 7: cannot read "12-34" as int64`, a std::invalid_argument.
Error<std::invalid_argument> unreadable_text(const std::string& column, std::uint64_t line, std::string_view text,
                                             DType type);

// `Line 4 has 4 fields, the header has 3` (or "the first row has 3" without a header).
Error<std::invalid_argument> too_many_fields(std::uint64_t line, std::size_t fields, std::size_t width,
                                             bool has_header);

}  // namespace tolvi::csv_detail
