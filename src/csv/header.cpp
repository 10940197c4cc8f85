/*
 * Turns the start of the input into the column names of a read and maps wanted names onto them.
 * read_header loads at least three bytes to test for a UTF-8 byte order mark, scans one record
 * with next_record while gathering its fields, then trims the names, numbers the blank ones and
 * validates them. Its `pos` leaves the input past that record, where the data rows start.
 * validate_header also checks the col_k names of a file without a header. select_columns turns a
 * list of wanted names into header positions and reports the first name the header lacks.
 */
#include "csv/header.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/message_text.hpp"
#include "csv/name_trim.hpp"
#include "tolvi/errors.hpp"

namespace tolvi::csv_detail {
namespace {


// Empty and blank names become column_<position>; one that another name
// already holds gets a suffix _1, _2, ... until it is unique.
void number_empty_names(std::vector<std::string>& names) {
    // An empty name counts as blank, since all_of is true on an empty range.
    const auto blank = [](const std::string& name) { return std::all_of(name.begin(), name.end(), name_space); };
    // Every non-blank name is taken first, so a generated name never collides with a real one
    // further on: {"", "column_0"} gives "column_0_1" for the first.
    std::unordered_set<std::string> taken;
    for (const auto& name : names)
        if (!blank(name)) taken.insert(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!blank(names[i])) continue;
        const std::string base = "column_" + std::to_string(i);
        std::string name = base;
        // Each generated name joins taken, so two blanks can never receive the same name.
        for (std::size_t k = 1; taken.count(name) != 0; ++k) name = base + "_" + std::to_string(k);
        taken.insert(name);
        names[i] = std::move(name);
    }
}

}  // namespace

void validate_header(const std::vector<std::string>& names) {
    std::unordered_set<std::string> seen;
    seen.max_load_factor(1.0f);
    for (const auto& name : names) {
        // An empty name is rejected before the duplicate check, so two empty names report as
        // empty, not as a duplicate.
        if (name.empty())
            throw Error<std::runtime_error>(ErrorKind::EMPTY_COLUMN_NAME, "CSV header contains an empty column name",
                                            ErrorPlace().at_line(1).in_column(name));
        if (!seen.insert(name).second)
            throw Error<std::runtime_error>(ErrorKind::DUPLICATE_COLUMN_NAME,
                                            "Duplicate column name: " + detail::message_text(name),
                                            ErrorPlace().at_line(1).in_column(name));
    }
}

std::vector<std::string> read_header(Input& in, RecordScanner& scanner, std::size_t& pos, bool trim,
                                     EmptyNames empty_names) {
    // pos is reset to 0 because load_more keeps the bytes from `pos` on; the header's bytes must
    // stay loaded.
    pos = 0;
    while (in.size() < 3 && !in.complete()) in.load_more(pos);
    // Input shorter than three bytes can hold no mark.
    const bool bom = in.size() >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0;
    std::vector<std::string> names;
    pos = bom ? 3 : 0;
    // `i` is the field's index within the record; the callback runs once per field.
    const Scan s = next_record(in, scanner, pos, [&](std::size_t i, std::string_view text) {
        if (i == 0) names.clear();  // the record is scanned again after a load
        names.emplace_back(text);
    });
    // Empty input without a mark gives no names and skips validation.
    if (s == Scan::END && !bom) return names;
    // A mark followed by nothing, or a first record that is not a record, yields one empty name.
    // That name fails validation unless NUMBER turns it into column_0.
    if (s != Scan::RECORD) names.assign(1, std::string());  // a blank first line, or the mark alone
    if (trim)
        for (auto& name : names) trim_name(name);
    // Numbering runs after trimming, so names that are blank only after trimming are numbered too.
    if (empty_names == EmptyNames::NUMBER) number_empty_names(names);
    validate_header(names);
    return names;
}

std::vector<std::string> generated_names(std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t k = 0; k < count; ++k) names.push_back("col_" + std::to_string(k));
    // Names col_0 to col_<count-1> are distinct and non-empty; a count of 0 gives an empty list.
    validate_header(names);
    return names;
}

Selection select_columns(const std::vector<std::string>& header,
                         const std::optional<std::vector<std::string>>& usecols) {
    Selection sel;
    // Without usecols every header position is taken, in header order.
    if (!usecols) {
        sel.positions.resize(header.size());
        for (std::size_t i = 0; i < header.size(); ++i) sel.positions[i] = i;
        return sel;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(header.size());
    // emplace keeps the first position of a repeated name; the keys are views into `header`, which
    // outlives the map.
    for (std::size_t i = 0; i < header.size(); ++i) index.emplace(header[i], i);
    for (const auto& name : *usecols) {
        const auto it = index.find(name);
        // A name asked for twice adds its position twice; only the first name the header lacks is
        // recorded.
        if (it != index.end()) sel.positions.push_back(it->second);
        else if (!sel.missing) sel.missing = name;
    }
    return sel;
}

}  // namespace tolvi::csv_detail
