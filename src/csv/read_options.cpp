/*
 * Checks the column options of a CsvConfig and resolves its dtypes against the header, giving one
 * optional type per column. It also builds the reader's errors for a missing column, an unreadable
 * value and a line with too many fields. check_options needs only the config, while given_types
 * needs the header, so it runs after the header is read. Each error carries an ErrorKind and an
 * ErrorPlace. User text goes through message_text before it enters a message.
 */
#include "csv/read_options.hpp"

#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "core/message_text.hpp"
#include "core/run_control.hpp"
#include "tolvi/errors.hpp"

namespace tolvi::csv_detail {

std::string decimal_fault(std::string_view mark) {
    return "decimal must be '.' or ',', not '" + detail::message_text(mark) + "'";
}

// Checks run in order: threads, decimal mark, decimal against delimiter, each dtypes entry, then
// default_dtype. The first one that fails throws.
void check_options(const CsvConfig& config) {
    detail::checked_threads(config.threads);
    if (config.decimal != '.' && config.decimal != ',')
        throw std::invalid_argument(decimal_fault(std::string_view(&config.decimal, 1)));
    // Only this one pair is refused here, since with it "1,5" would split into two fields.
    if (config.decimal == ',' && config.delimiter == ',')
        throw std::invalid_argument("decimal ',' needs another delimiter, such as ';'");
    // These are the only types accepted for dtypes and default_dtype; any other DType fails the
    // check.
    const auto storing = [](DType t) {
        return t == DType::STRING || t == DType::INT64 || t == DType::FLOAT64 || t == DType::BOOL;
    };
    for (const auto& [key, type] : config.dtypes) {
        if (storing(type)) continue;
        // A key holds either a column name, which is shown quoted, or a position, so position 2
        // shows as "at position 2".
        const std::string what = std::holds_alternative<std::string>(key)
                                     ? "'" + detail::message_text(std::get<std::string>(key)) + "'"
                                     : "at position " + std::to_string(std::get<std::size_t>(key));
        throw std::invalid_argument("dtypes: the column " + what +
                                    " must be read as string, int64, float64 or bool, not " + dtype_to_string(type));
    }
    if (config.default_dtype && !storing(*config.default_dtype))
        throw std::invalid_argument("default_dtype must be string, int64, float64 or bool, not " +
                                    dtype_to_string(*config.default_dtype));
}

std::vector<std::optional<DType>> given_types(const std::vector<std::string>& header, const CsvConfig& config) {
    // Each column starts at default_dtype, or none (inferred) when that is unset; dtypes entries
    // then override it.
    std::vector<std::optional<DType>> types(header.size(), config.default_dtype);
    if (config.dtypes.empty()) return types;
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(header.size());
    // The views point into `header`, so the header must outlive `index`. With duplicate header
    // names emplace keeps the first, so a name key sets the leftmost such column.
    for (std::size_t i = 0; i < header.size(); ++i) index.emplace(header[i], i);
    for (const auto& [key, type] : config.dtypes) {
        if (const auto* name = std::get_if<std::string>(&key)) {
            const auto it = index.find(*name);
            if (it == index.end()) throw column_not_found(*name);
            // When two keys name the same column, the one iterated later wins, because it
            // overwrites the earlier one.
            types[it->second] = type;
        } else {
            const std::size_t position = std::get<std::size_t>(key);
            // Positions count from 0, so with 3 columns position 3 fails with "(the file has 3
            // columns)".
            if (position >= header.size())
                throw Error<std::runtime_error>(ErrorKind::COLUMN_NOT_FOUND,
                                                "Column not found: position " + std::to_string(position) +
                                                    " (the file has " + std::to_string(header.size()) + " columns)");
            types[position] = type;
        }
    }
    return types;
}

Error<std::runtime_error> column_not_found(const std::string& name) {
    return Error<std::runtime_error>(ErrorKind::COLUMN_NOT_FOUND, "Column not found: " + detail::message_text(name),
                                     ErrorPlace().in_column(name));
}

Error<std::invalid_argument> unreadable_text(const std::string& column, std::uint64_t line, std::string_view text,
                                             DType type) {
    return Error<std::invalid_argument>(ErrorKind::UNREADABLE_VALUE,
                                        "Column '" + detail::message_text(column) + "' line " + std::to_string(line) +
                                            ": cannot read \"" + detail::message_text(text) + "\" as " +
                                            dtype_to_string(type),
                                        ErrorPlace().at_line(line).in_column(column).with_text(std::string(text)));
}

// `fields` is the count found on the line and `width` is the expected count; has_header says where
// the width came from.
Error<std::invalid_argument> too_many_fields(std::uint64_t line, std::size_t fields, std::size_t width,
                                             bool has_header) {
    return Error<std::invalid_argument>(ErrorKind::EXTRA_FIELDS,
                                        "Line " + std::to_string(line) + " has " + std::to_string(fields) +
                                            " fields, " + (has_header ? "the header has " : "the first row has ") +
                                            std::to_string(width),
                                        ErrorPlace().at_line(line));
}

}  // namespace tolvi::csv_detail
