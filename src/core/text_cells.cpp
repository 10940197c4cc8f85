#include "tolvi/text_cells.hpp"

#include <algorithm>
#include <new>

#include "core/platform.hpp"

namespace tolvi {
namespace {

constexpr std::size_t kFirstBlock = 256;  // small columns stay small
constexpr std::size_t kLargestBlock = 32 * 1024 * 1024;
constexpr std::size_t kPrefaultedBlock = 64 * 1024;
using platform::kHugePage;
constexpr std::align_val_t kHugeAlignment{kHugePage};

bool is_large(std::size_t bytes) { return bytes >= kHugePage; }

// Blocks hold their texts until the last column sharing them goes.
std::shared_ptr<char[]> allocate_block(std::size_t& size) {
    if (!is_large(size)) return std::make_shared_for_overwrite<char[]>(size);
    size = (size + kHugePage - 1) / kHugePage * kHugePage;
    struct Release {
        std::size_t size;
        void operator()(char* p) const { detail::release_large(p, size); }
    };
    return std::shared_ptr<char[]>(static_cast<char*>(detail::allocate_large(size)), Release{size});
}

}  // namespace

void* detail::allocate_large(std::size_t bytes) {
    if (!is_large(bytes)) return ::operator new(bytes);
    void* p = ::operator new(bytes, kHugeAlignment);
    platform::advise_huge_pages(p, bytes);
    return p;
}

void detail::release_large(void* p, std::size_t bytes) noexcept {
    if (!is_large(bytes)) ::operator delete(p);
    else ::operator delete(p, kHugeAlignment);
}

void TextCellsBuilder::reserve(std::size_t cells) {
    const bool fresh = cells > cells_.capacity();
    cells_.reserve(cells);
    if (fresh) platform::prefault(cells_.data(), cells_.capacity() * sizeof(std::string_view));
}

void TextCellsBuilder::new_block(std::size_t n) {
    // Each block doubles the last, so the waste at block ends stays small
    // and a column of millions of texts needs only a handful of blocks.
    block_size_ = std::clamp(block_size_ * 2, kFirstBlock, kLargestBlock);
    std::size_t size = std::max(block_size_, n);
    auto block = allocate_block(size);
    // A block of many pages is mapped in at once rather than a page fault at
    // a time; a large one takes huge pages, a fault each.
    if (size >= kPrefaultedBlock && !is_large(size)) platform::prefault(block.get(), size);
    next_ = block.get();
    left_ = size;
    block_bytes_ += size;
    blocks_.push_back(std::move(block));
}

char* TextCellsBuilder::add_uninitialized(std::size_t n) {
    char* const at = n == 0 ? nullptr : room(n);
    cells_.emplace_back(at, n);
    return at;
}

void TextCellsBuilder::set(std::size_t i, std::string_view text) { cells_[i] = store(text); }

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
