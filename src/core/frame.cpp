/*
 * Frame keeps its columns in order together with a hash index from column name to position, which
 * serves lookups by name. The constructor builds the index and add_column() extends it, so the two
 * stay in step. When names repeat, the index keeps the position of the last column with that name.
 */
#include "tolvi/frame.hpp"

#include <iterator>
#include <stdexcept>

#include "core/message_text.hpp"
#include "tolvi/errors.hpp"

namespace tolvi {

Frame::Frame(std::vector<Column> columns)
    : columns_(std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end())) {
    // Lets the table hold up to one name per bucket on average before it rehashes.
    index_.max_load_factor(1.0f);
    rebuild_index();
}

void Frame::rebuild_index() {
    index_.clear();
    // A repeated name is overwritten, leaving the later column's position.
    for (std::size_t i = 0; i < columns_.size(); ++i) index_[columns_[i].name()] = i;
}

std::vector<std::string> Frame::column_names() const {
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (const auto& c : columns_) names.push_back(c.name());
    return names;
}

std::unordered_map<std::string, std::string> Frame::dtypes() const {
    std::unordered_map<std::string, std::string> out;
    for (const auto& c : columns_) out[c.name()] = dtype_to_string(c.dtype());
    return out;
}

std::uint64_t Frame::memory_usage() const {
    // Adds each column's estimate to the frame object itself.
    std::uint64_t total = sizeof(Frame);
    for (const auto& c : columns_) total += c.memory_usage();
    return total;
}

const Column& Frame::column(std::size_t i) const {
    if (i >= columns_.size()) throw std::out_of_range("Column index out of range");
    return columns_[i];
}

// Missing names throw COLUMN_NOT_FOUND from column_index().
const Column& Frame::column(const std::string& name) const { return columns_[column_index(name)]; }

bool Frame::has_column(const std::string& name) const { return index_.count(name) != 0; }

std::size_t Frame::column_index(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end())
        throw Error<std::out_of_range>(ErrorKind::COLUMN_NOT_FOUND, "Column not found: " + detail::message_text(name),
                                       ErrorPlace().in_column(name));
    return it->second;
}

void Frame::add_column(Column column) {
    columns_.push_back(std::move(column));
    try {
        // A repeated name moves the index entry to the new column.
        index_[columns_.back().name()] = columns_.size() - 1;
    } catch (...) {
        columns_.pop_back();  // a failed index insert must not leave an unindexed column
        throw;
    }
}

Frame Frame::clone() const {
    std::vector<Column> copies;
    copies.reserve(columns_.size());
    // Each clone shares its storage unless the column is pinned, so the new frame does not see
    // writes made through exported views.
    for (const auto& c : columns_) copies.push_back(c.clone());
    return Frame(std::move(copies));
}

}  // namespace tolvi
