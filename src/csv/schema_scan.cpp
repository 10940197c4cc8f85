// The schema preview: the header's names and the types of the first records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/header.hpp"
#include "csv/inference.hpp"
#include "csv/input.hpp"
#include "csv/null_texts.hpp"
#include "csv/read_options.hpp"
#include "csv/read_tuning_internal.hpp"
#include "csv/record_scanner.hpp"
#include "tolvi/csv_reader.hpp"

namespace tolvi {
namespace {

// Only scans that return Scan::RECORD count toward this limit; other non-END results are skipped
// without being counted.
constexpr std::size_t kSchemaRecords = 100;

// Only the records looked at are read (and, of compressed data, decompressed).
std::vector<std::pair<std::string, std::string>> scan(const CsvConfig& config, csv_detail::Input& in) {
    csv_detail::RecordScanner scanner(config.delimiter);
    std::size_t pos = 0;
    // read_header moves pos past the header, so the loop below starts at the first data record.
    const std::vector<std::string> header =
        csv_detail::read_header(in, scanner, pos, config.trim_headers, config.empty_names);
    const auto given = csv_detail::given_types(header, config);
    const csv_detail::NullTexts nulls(config.null_values);
    const bool comma = config.decimal == ',';
    const bool strict = config.numbers == Numbers::STRICT;
    // A column left at NULL_TYPE, because it held only null texts or was never reached, is
    // reported as STRING when the schema is built.
    std::vector<DType> types(header.size(), DType::NULL_TYPE);
    for (std::size_t i = 0; i < header.size(); ++i)
        if (given[i]) types[i] = *given[i];
    std::string scratch;
    // The first text a given type cannot read, with its column.
    std::optional<std::pair<std::size_t, std::string>> bad;
    // This is set by fold to the last field index plus one, so after a record it holds that
    // record's field count; it is reset before each record.
    std::size_t fields = 0;
    // A record scanned again after a load folds the same texts again, which changes nothing.
    const auto fold = [&](std::size_t i, std::string_view text) {
        fields = i + 1;
        // Fields past the header's width get no type, and null texts leave a column's type
        // unchanged.
        if (i >= types.size() || nulls.matches(text)) return;
        if (given[i]) {
            // Only the first bad text is kept, and an empty text always passes for a given type.
            if (!bad && !text.empty() && !csv_detail::reads_whole_as(text, types[i], comma, strict)) bad.emplace(i, text);
        } else if (types[i] != DType::STRING) {
            const DType type = strict ? csv_detail::infer_strict(text, comma)
                                      : csv_detail::infer_text(comma ? csv_detail::comma_as_point(text, scratch) : text);
            types[i] = csv_detail::promote(types[i], type);
        }
    };
    for (std::size_t examined = 0; examined < kSchemaRecords;) {
        // This is the record's offset from the start of the input, used by line_at to name the
        // line in an error.
        const std::uint64_t at = in.offset() + pos;
        fields = 0;
        const csv_detail::Scan s = csv_detail::next_record(in, scanner, pos, fold);
        if (s == csv_detail::Scan::END) break;
        if (s != csv_detail::Scan::RECORD) continue;
        ++examined;
        // The check runs after each counted record, once the record's fields have all been folded.
        if (bad)
            throw csv_detail::unreadable_text(header[bad->first], in.line_at(at), bad->second, types[bad->first]);
        if (fields > header.size() && config.extra_fields == ExtraFields::ERROR)
            throw csv_detail::too_many_fields(in.line_at(at), fields, header.size(), true);
    }
    std::vector<std::pair<std::string, std::string>> schema;
    schema.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i)
        schema.emplace_back(header[i], dtype_to_string(types[i] == DType::NULL_TYPE ? DType::STRING : types[i]));
    return schema;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CsvReader::scan_schema(const std::string& path) const {
    // The options are checked before the input is opened, so a bad setting fails before any
    // reading.
    csv_detail::check_options(config_);
    csv_detail::Input in(path, csv_detail::thread_read_tuning().input, csv_detail::text_options(config_), config_.decompress);
    return scan(config_, in);
}

std::vector<std::pair<std::string, std::string>> CsvReader::scan_schema_bytes(std::string_view data) const {
    csv_detail::check_options(config_);
    csv_detail::Input in(csv_detail::MemoryBytes{data}, csv_detail::thread_read_tuning().input, csv_detail::text_options(config_),
                         config_.decompress);
    return scan(config_, in);
}

}  // namespace tolvi
