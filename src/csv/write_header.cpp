// The header record of a written file, checked by reading it back through
// the reader itself (in memory), so that what the reader refuses and what it
// changes stay its own rules.

#include <string>
#include <unordered_set>
#include <vector>

#include "core/message_text.hpp"
#include "csv/write_fields.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/csv_writer.hpp"
#include "tolvi/run_control.hpp"

namespace tolvi {
namespace {

std::string refusal_message(HeaderRefused::Reason reason, const std::string& name, const std::string& detail) {
    std::string what;
    switch (reason) {
        case HeaderRefused::Reason::EMPTY_NAME: what = "an empty column name"; break;
        case HeaderRefused::Reason::REPEATED_NAME: what = "the repeated column name '" + detail::message_text(name) + "'"; break;
        case HeaderRefused::Reason::OTHER: what = "these column names (" + detail + ")"; break;
    }
    return "Cannot write " + what + ": the file could not be read back";
}

std::vector<std::string> read_back(const std::string& record, char delimiter) {
    CsvConfig config;
    config.delimiter = delimiter;
    config.trim_headers = false;
    config.nrows = 0;
    return CsvReader(config).read_bytes(record).column_names();
}

std::string record_of(const std::vector<std::string>& fields, char delimiter) {
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) record += delimiter;
        record += fields[i];
    }
    record += '\n';
    return record;
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + '"';
}

const std::string* first_repeat(const std::vector<std::string>& names) {
    std::unordered_set<std::string_view> seen;
    for (const std::string& name : names)
        if (!seen.insert(name).second) return &name;
    return nullptr;
}

// The reader's refusal of a header, said in terms of the frame being written.
HeaderRefused refusal(const std::vector<std::string>& names, const std::string& reason) {
    const std::string* repeated = first_repeat(names);
    if (reason == "CSV header contains an empty column name")
        return HeaderRefused(HeaderRefused::Reason::EMPTY_NAME, "", reason);
    if (reason.starts_with("Duplicate column name: ") && repeated != nullptr)
        return HeaderRefused(HeaderRefused::Reason::REPEATED_NAME, *repeated, reason);
    return HeaderRefused(HeaderRefused::Reason::OTHER, "", reason);
}

}  // namespace

HeaderRefused::HeaderRefused(Reason reason, std::string name, std::string detail)
    : std::invalid_argument(refusal_message(reason, name, detail)),
      reason_(reason),
      name_(std::move(name)),
      detail_(std::move(detail)) {}

std::string CsvWriter::header_record(const std::vector<std::string>& names, char delimiter) {
    const csv_detail::FieldQuoting quoting(delimiter);
    std::vector<std::string> fields;
    std::vector<std::string> all_quoted;
    for (const std::string& name : names) {
        fields.push_back(quoting.needs_quotes(name) ? quoted(name) : name);
        all_quoted.push_back(quoted(name));
    }
    // Each name as a cell would be written; a name that does not come back
    // as written (the reader drops a byte order mark that starts the file)
    // is quoted.
    try {
        const std::vector<std::string> back = read_back(record_of(fields, delimiter), delimiter);
        if (back == names) return record_of(fields, delimiter);
        if (back.size() == names.size()) {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (back[i] != names[i]) fields[i] = all_quoted[i];
            if (read_back(record_of(fields, delimiter), delimiter) == names) return record_of(fields, delimiter);
        }
    } catch (const Interrupted&) {
        throw;
    } catch (const std::runtime_error&) {
        // the reader has its last word on the quoted names below
    }
    // Quoting every name keeps every byte: when even that does not read back,
    // the reader refuses the names themselves.
    const std::string record = record_of(all_quoted, delimiter);
    std::vector<std::string> back;
    try {
        back = read_back(record, delimiter);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw refusal(names, e.what());
    }
    if (back != names) throw refusal(names, "they do not read back as written");
    return record;
}

}  // namespace tolvi
