#pragma once
// Where the fields of a record go during a read. A field is known by its
// position in the record (the header's); the read builds one column, a
// builder, per distinct selected position (a column that usecols names
// twice is built once and copied at the end); the frame's columns follow
// the selection's order. The texts of a chunk of rows are gathered builder
// after builder, so each wanted position also has its run of cells there.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/header.hpp"

namespace tolvi::csv_detail {

class ColumnSlots {
public:
    ColumnSlots() = default;

    // The columns of `header` that `usecols` selects (all without it). With
    // `drop_extra`, fields past the last wanted one are never looked at;
    // otherwise they are still counted, for the check of extra fields.
    ColumnSlots(const std::vector<std::string>& header, const std::optional<std::vector<std::string>>& usecols,
                bool drop_extra)
        : selection_(select_columns(header, usecols)), builder_of_(header.size(), -1), cells_(header.size(), nullptr) {
        for (const auto p : selection_.positions) {
            if (builder_of_[p] >= 0) continue;
            builder_of_[p] = static_cast<int>(position_of_.size());
            position_of_.push_back(p);
        }
        scan_width_ = header.size();
        if (drop_extra)
            while (scan_width_ != 0 && builder_of_[scan_width_ - 1] < 0) --scan_width_;
    }

    // Fields of a record as wide as the header.
    std::size_t width() const { return builder_of_.size(); }
    // Fields from this position on are never looked at.
    std::size_t scan_width() const { return scan_width_; }
    std::size_t builders() const { return position_of_.size(); }

    bool wanted(std::size_t position) const { return position < width() && builder_of_[position] >= 0; }
    // Of a wanted position.
    std::size_t builder_of(std::size_t position) const { return static_cast<std::size_t>(builder_of_[position]); }
    std::size_t position_of(std::size_t builder) const { return position_of_[builder]; }

    // The header positions of the frame's columns, in its order, and the
    // first usecols name the header lacks.
    const std::vector<std::size_t>& output() const { return selection_.positions; }
    const std::optional<std::string>& missing() const { return selection_.missing; }

    // Builder b's texts of a chunk start at chunk + b * capacity.
    void place(std::string_view* chunk, std::size_t capacity) {
        for (std::size_t p = 0; p < width(); ++p)
            cells_[p] = wanted(p) ? chunk + builder_of(p) * capacity : nullptr;
    }
    // The run of a position's cells in the chunk; null where it is not wanted.
    std::string_view* const* cells() const { return cells_.data(); }

private:
    Selection selection_;
    std::vector<int> builder_of_;              // of each position, or -1
    std::vector<std::size_t> position_of_;     // of each builder
    std::vector<std::string_view*> cells_;     // of each position, or null
    std::size_t scan_width_ = 0;
};

}  // namespace tolvi::csv_detail
