// The schema preview: the header's names and the types of the first records.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/header.hpp"
#include "csv/inference.hpp"
#include "csv/input.hpp"
#include "csv/read_tuning_internal.hpp"
#include "csv/record_scanner.hpp"
#include "tolvi/csv_reader.hpp"

namespace tolvi {
namespace {

constexpr std::size_t kSchemaRecords = 100;

}  // namespace

std::vector<std::pair<std::string, std::string>> CsvReader::scan_schema(const std::string& path) const {
    csv_detail::Input in(path, csv_detail::thread_read_tuning().input, csv_detail::text_options(config_));
    csv_detail::RecordScanner scanner(config_.delimiter);
    std::size_t pos = 0;
    const std::vector<std::string> header = csv_detail::read_header(in, scanner, pos, config_.trim_headers);
    std::vector<DType> types(header.size(), DType::NULL_TYPE);
    // A record scanned again after a load folds the same texts again, which changes nothing.
    const auto fold = [&](std::size_t i, std::string_view text) {
        if (i < types.size() && types[i] != DType::STRING)
            types[i] = csv_detail::promote(types[i], csv_detail::infer_text(text));
    };
    for (std::size_t examined = 0; examined < kSchemaRecords;) {
        const csv_detail::Scan s = csv_detail::next_record(in, scanner, pos, fold);
        if (s == csv_detail::Scan::END) break;
        if (s == csv_detail::Scan::RECORD) ++examined;
    }
    std::vector<std::pair<std::string, std::string>> schema;
    schema.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i)
        schema.emplace_back(header[i], dtype_to_string(types[i] == DType::NULL_TYPE ? DType::STRING : types[i]));
    return schema;
}

}  // namespace tolvi
