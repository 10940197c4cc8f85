#pragma once
// The column names of a read: the header record (its byte order mark
// dropped, names trimmed if asked, then validated), the generated names of a
// file without one, and the header positions that usecols selects.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tolvi/csv_config.hpp"
#include "csv/input.hpp"
#include "csv/record_scanner.hpp"

namespace tolvi::csv_detail {

// Throws std::runtime_error for the first empty or repeated name.
void validate_header(const std::vector<std::string>& names);

// The names of the first record, trimmed if asked, empty or blank ones
// numbered if asked (column_<position>, unique among the names), and
// validated; empty when the input is empty. `pos` ends past the record.
std::vector<std::string> read_header(Input& in, RecordScanner& scanner, std::size_t& pos, bool trim,
                                     EmptyNames empty_names = EmptyNames::ERROR);

// col_0, col_1, ... for a file without a header.
std::vector<std::string> generated_names(std::size_t count);

// The header positions of the selection, in output order, and the first
// wanted name the header lacks.
struct Selection {
    std::vector<std::size_t> positions;
    std::optional<std::string> missing;
};

Selection select_columns(const std::vector<std::string>& header,
                         const std::optional<std::vector<std::string>>& usecols);

}  // namespace tolvi::csv_detail
