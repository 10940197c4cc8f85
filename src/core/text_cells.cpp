#include "tolvi/text_cells.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "core/platform.hpp"

namespace tolvi {
namespace {

constexpr std::size_t kFirstBlock = 256;  // small columns stay small
constexpr std::size_t kLargestBlock = 32 * 1024 * 1024;
constexpr std::size_t kPrefaultedBlock = 64 * 1024;
constexpr std::size_t kFitSlack = 4 * 1024;  // unused room a finished column's last block may keep
constexpr std::size_t kJoinSlack = 64 * 1024;  // unused room the last block of an appended one may keep
using platform::kHugePage;

bool is_large(std::size_t bytes) { return bytes >= kHugePage; }

// Blocks hold their texts until the last column sharing them goes. Those of
// 64 KiB and more are large blocks, kept for reuse once released.
std::shared_ptr<char[]> allocate_block(std::size_t& size) {
    if (size < detail::kKeptBlockBytes) return std::make_shared_for_overwrite<char[]>(size);
    size = detail::large_block_size(size);
    struct Release {
        std::size_t size;
        void operator()(char* p) const { detail::release_large(p, size); }
    };
    return std::shared_ptr<char[]>(static_cast<char*>(detail::allocate_large(size)), Release{size});
}

}  // namespace

void TextCellsBuilder::reserve(std::size_t cells) {
    const bool fresh = cells > cells_.capacity();
    cells_.reserve(cells);
    if (fresh) platform::prefault(cells_.data(), cells_.capacity() * sizeof(std::string_view));
}

void TextCellsBuilder::new_block(std::size_t n) {
    // Each block doubles the last, so the waste at block ends stays small
    // and a column of millions of texts needs only a handful of blocks. When
    // the rows still to come are known (views were reserved for them), a
    // block is no larger than their texts are likely to take, so that the
    // last block ends up about full.
    if (next_ != nullptr) stored_ += last_block_size_ - left_;
    block_size_ = std::clamp(block_size_ * 2, kFirstBlock, kLargestBlock);
    const std::size_t done = cells_.size();
    if (done != 0 && cells_.capacity() > done) {
        const double per_cell = static_cast<double>(stored_) / static_cast<double>(done);
        auto likely = static_cast<std::size_t>(per_cell * static_cast<double>(cells_.capacity() - done));
        // Large blocks come in whole huge pages: the rest goes to a last, smaller block.
        if (is_large(likely)) likely = likely / kHugePage * kHugePage;
        block_size_ = std::clamp(likely, kFirstBlock, block_size_);
    }
    std::size_t size = std::max(block_size_, n);
    auto block = allocate_block(size);
    // A block of many pages is mapped in at once rather than a page fault at
    // a time; a large one takes huge pages, a fault each.
    if (size >= kPrefaultedBlock && !is_large(size)) platform::prefault(block.get(), size);
    next_ = block.get();
    left_ = size;
    block_bytes_ += size;
    last_block_size_ = size;
    block_first_cell_ = cells_.size();
    blocks_.push_back(std::move(block));
}

char* TextCellsBuilder::add_uninitialized(std::size_t n) {
    char* const at = n == 0 ? nullptr : room(n);
    cells_.emplace_back(at, n);
    return at;
}

void TextCellsBuilder::set(std::size_t i, std::string_view text) {
    cells_[i] = store(text);
    block_first_cell_ = std::min(block_first_cell_, i);
}

void TextCellsBuilder::fit() {
    if (cells_.capacity() - cells_.size() > cells_.size() / 32 + 64) cells_.shrink_to_fit();
    fit_last_block();
}

void TextCellsBuilder::fit_last_block() {
    if (next_ == nullptr) return;  // no block of its own
    // Unless little room is left (next to all the texts), the texts of the
    // last block move to one of their size; only cells from
    // block_first_cell_ on can point into it.
    const char* const old = blocks_.back().get();
    const std::size_t used = static_cast<std::size_t>(next_ - old);
    if (left_ <= kFitSlack + (stored_ + used) / 32) return;
    std::size_t size = used;
    std::shared_ptr<char[]> fitted;
    if (used != 0) {
        // A large block comes in whole units: one no smaller is not worth the copy.
        if (detail::large_block_size(used) >= last_block_size_) return;
        fitted = allocate_block(size);
        std::memcpy(fitted.get(), old, used);
        const auto first = reinterpret_cast<std::uintptr_t>(old);
        for (std::size_t i = block_first_cell_; i < cells_.size(); ++i) {
            const std::string_view cell = cells_[i];
            const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(cell.data()) - first;
            if (!cell.empty() && offset < used) cells_[i] = std::string_view(fitted.get() + offset, cell.size());
        }
    }
    block_bytes_ -= last_block_size_;
    if (fitted) {
        blocks_.back() = std::move(fitted);
        block_bytes_ += size;
    } else {
        blocks_.pop_back();
    }
    next_ = nullptr;
    left_ = 0;
}

void TextCellsBuilder::append(TextCellsBuilder&& other) {
    // Its views are copied here, not kept; its last block is fitted only
    // when much of it is unused (pieces of a read are sized to their rows).
    if (other.next_ != nullptr && other.left_ > kJoinSlack) other.fit_last_block();
    if (next_ != nullptr) stored_ += last_block_size_ - left_;
    if (other.next_ != nullptr) other.stored_ += other.last_block_size_ - other.left_;
    // The views stay as they are: they point into the blocks taken over.
    cells_.insert(cells_.end(), other.cells_.begin(), other.cells_.end());
    blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                   std::make_move_iterator(other.blocks_.end()));
    block_bytes_ += other.block_bytes_;
    stored_ += other.stored_;
    next_ = nullptr;
    left_ = 0;
    last_block_size_ = 0;
    block_first_cell_ = cells_.size();
    // Emptied, keeping the room of its views for another piece.
    TextViews room = std::move(other.cells_);
    room.clear();
    other = TextCellsBuilder();
    other.cells_ = std::move(room);
}

TextCells TextCellsBuilder::finish() && {
    next_ = nullptr;
    left_ = 0;
    return TextCells(std::move(cells_), std::move(blocks_), block_bytes_);
}

std::size_t TextCells::allocated_bytes() const {
    // Each block also has its shared owner's count block.
    constexpr std::size_t kBlockOverhead = 32;
    return cells_.capacity() * sizeof(std::string_view) + blocks_.capacity() * sizeof(TextBlock) + block_bytes_ +
           blocks_.size() * kBlockOverhead;
}

}  // namespace tolvi
