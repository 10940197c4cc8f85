#pragma once
// The texts of a string column kept as views into shared byte blocks that
// never change once written. Taking some rows of such a column, narrowing
// its texts or handing the column on copies views, not bytes.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "tolvi/large_blocks.hpp"

namespace tolvi {

// The views of a column's texts, one per row.
using TextViews = std::vector<std::string_view, detail::LargeAllocator<std::string_view>>;

// One block of text bytes. Written while texts are added, read-only afterwards.
using TextBlock = std::shared_ptr<const char[]>;

class TextCells {
public:
    TextCells() = default;
    // Every non-empty view must point into one of the blocks, which hold
    // `block_bytes` bytes together.
    TextCells(TextViews cells, std::vector<TextBlock> blocks, std::size_t block_bytes = 0)
        : cells_(std::move(cells)), blocks_(std::move(blocks)), block_bytes_(block_bytes) {}

    std::size_t size() const { return cells_.size(); }
    std::string_view operator[](std::size_t i) const { return cells_[i]; }
    const TextViews& cells() const { return cells_; }
    const std::vector<TextBlock>& blocks() const { return blocks_; }
    std::size_t block_bytes() const { return block_bytes_; }

    // Bytes allocated for the views and the blocks; blocks shared with other
    // texts are counted in full, since these texts keep them alive.
    std::size_t allocated_bytes() const;

    // The same blocks with other views into them (narrowed or chosen cells).
    TextCells with_cells(TextViews cells) const { return TextCells(std::move(cells), blocks_, block_bytes_); }

private:
    TextViews cells_;
    std::vector<TextBlock> blocks_;
    std::size_t block_bytes_ = 0;
};

// Builds TextCells by copying each text into large blocks: no allocation per
// text. Blocks grow with the column, so a big column has few of them.
class TextCellsBuilder {
public:
    TextCellsBuilder() = default;
    // Starts from the views and blocks of `base`; later texts go to new blocks.
    explicit TextCellsBuilder(const TextCells& base)
        : cells_(base.cells()), blocks_(base.blocks()), block_bytes_(base.block_bytes()) {}

    void reserve(std::size_t cells);

    // Appends a copy of the text.
    void add(std::string_view text) { cells_.push_back(store(text)); }
    // The same, where the bytes from the text up to `limit` may be read: a
    // short text is then moved as a fixed 32 bytes, with no branch on its
    // length (the bytes past it are overwritten by the next text).
    void add(std::string_view text, const char* limit) {
        const std::size_t n = text.size();
        if (n <= kFixedMove && left_ >= kFixedMove && limit - text.data() >= static_cast<std::ptrdiff_t>(kFixedMove)) {
            // The cell first: after the bytes are written, which could be any
            // object's, the builder's own fields would be read back again.
            char* const at = next_;
            cells_.emplace_back(n == 0 ? nullptr : at, n);
            next_ = at + n;
            left_ -= n;
            copy_ends<kFixedMove / 2>(at, text.data(), kFixedMove);
            return;
        }
        add(text);
    }
    // Appends a view that already points into one of the blocks (or is empty).
    void add_view(std::string_view view) { cells_.push_back(view); }
    // Appends a cell of `n` bytes and returns where to write them.
    char* add_uninitialized(std::size_t n);
    // Replaces cell i by a copy of the text.
    void set(std::size_t i, std::string_view text);
    // Copies the text into the blocks without adding a cell; the view stays valid.
    std::string_view store(std::string_view text) {
        const std::size_t n = text.size();
        if (n == 0) return {};
        char* const at = room(n);
        copy_short(at, text.data(), n);
        return {at, n};
    }

    TextViews& cells() { return cells_; }

    // Appends the cells of `other`, taking over its blocks: no text is
    // copied. Texts added later go to a new block. `other` is left empty,
    // with room for as many views as it had.
    void append(TextCellsBuilder&& other);

    // Gives back room reserved and not used: spare views, and the unused end
    // of the last block unless it is small (its texts move to a block of
    // their size).
    void fit();

    TextCells finish() &&;

private:
    static constexpr std::size_t kFixedMove = 32;

    // Copies n bytes, Width <= n <= 2 * Width, as two overlapping moves of
    // Width bytes, both read before either is written.
    template <std::size_t Width>
    static void copy_ends(char* to, const char* from, std::size_t n) {
        char head[Width];
        char tail[Width];
        std::memcpy(head, from, Width);
        std::memcpy(tail, from + n - Width, Width);
        std::memcpy(to, head, Width);
        std::memcpy(to + n - Width, tail, Width);
    }

    // Most texts are short: fixed-size moves copy them without a call.
    static void copy_short(char* to, const char* from, std::size_t n) {
        if (n >= 8 && n <= 16) {
            copy_ends<8>(to, from, n);
        } else if (n >= 4 && n < 8) {
            copy_ends<4>(to, from, n);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
        } else {
            std::memcpy(to, from, n);
        }
    }

    char* room(std::size_t n) {
        if (n > left_) new_block(n);
        char* const at = next_;
        next_ += n;
        left_ -= n;
        return at;
    }
    void new_block(std::size_t n);
    void fit_last_block();

    TextViews cells_;
    std::vector<TextBlock> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t block_size_ = 0;
    std::size_t block_bytes_ = 0;  // all blocks together
    std::size_t last_block_size_ = 0;   // the size of the last block
    std::size_t stored_ = 0;            // bytes used in the blocks before it
    std::size_t block_first_cell_ = 0;  // no cell before this one points into the last block
};

}  // namespace tolvi
