#pragma once
// An ordered collection of columns with a name index.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolvi/column.hpp"

namespace tolvi {

class Frame {
public:
    // Column storage never moves a column once it is in the frame, so a
    // reference to a column stays valid across add_column.
    using Columns = std::deque<Column>;

    Frame() : Frame(std::vector<Column>{}) {}
    explicit Frame(std::vector<Column> columns);

    void rebuild_index();

    std::pair<std::uint64_t, std::uint64_t> shape() const { return {num_rows(), num_cols()}; }
    // Rows of the first column; 0 without columns.
    std::uint64_t num_rows() const { return columns_.empty() ? 0 : columns_.front().size(); }
    std::uint64_t num_cols() const { return columns_.size(); }

    std::vector<std::string> column_names() const;
    std::unordered_map<std::string, std::string> dtypes() const;
    std::uint64_t memory_usage() const;

    // Throws std::out_of_range "Column index out of range".
    const Column& column(std::size_t i) const;
    // Throws std::out_of_range "Column not found: " + name.
    const Column& column(const std::string& name) const;
    bool has_column(const std::string& name) const;
    std::size_t column_index(const std::string& name) const;

    // Appends without any check; a repeated name is re-pointed at the new column.
    void add_column(Column column);

    const Columns& columns() const { return columns_; }

    Frame clone() const;

private:
    Columns columns_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tolvi
