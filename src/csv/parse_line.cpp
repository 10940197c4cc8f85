// The public record splitter: one logical record into its field texts.
#include <string>
#include <vector>

#include "tolvi/csv_reader.hpp"

namespace tolvi {
namespace {

constexpr char kQuote = '"';

}  // namespace

// Splits on config_.delimiter alone. A quote opens a quoted section only as a field's first byte;
// elsewhere it is kept as text, and bytes after a closing quote join the field. So with ',', the
// line a"b,"c""d" gives a"b and c"d.
std::vector<std::string> CsvReader::parse_line(const std::string& line) const {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool field_start = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != kQuote) {
                field.push_back(c);
            } else if (i + 1 < line.size() && line[i + 1] == kQuote) {
                field.push_back(kQuote);  // a doubled quote is one quote
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        const bool at_start = field_start;
        field_start = false;
        if (c == kQuote) {
            if (at_start) quoted = true;
            else field.push_back(c);
        } else if (c == config_.delimiter) {
            fields.push_back(std::move(field));
            field.clear();
            field_start = true;
        } else if (c != '\r') {
            field.push_back(c);
        }
    }
    // The last field is always pushed, so an empty line gives one empty field and "a," gives two.
    fields.push_back(std::move(field));
    return fields;
}

}  // namespace tolvi
