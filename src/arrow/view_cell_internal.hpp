#pragma once
// One cell of Arrow's string view layout: 16 bytes holding the length (a
// native int32), then either the text itself (up to 12 bytes, zero padded)
// or its first 4 bytes, a data buffer index and an offset (native int32s).

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolvi::arrow::detail {

inline constexpr std::size_t kInlineText = 12;

// Byte by byte into the 16 bytes at `out`: right on any byte order.
inline void write_view_bytes(char* out, std::string_view text, std::int32_t index, std::int32_t offset) {
    char cell[16] = {};
    const auto length = static_cast<std::int32_t>(text.size());
    std::memcpy(cell, &length, 4);
    if (text.size() <= kInlineText) {
        if (!text.empty()) std::memcpy(cell + 4, text.data(), text.size());
    } else {
        std::memcpy(cell + 4, text.data(), 4);
        std::memcpy(cell + 8, &index, 4);
        std::memcpy(cell + 12, &offset, 4);
    }
    std::memcpy(out, cell, 16);
}

// The same two 8-byte words made in registers, with fixed-size loads of the
// text and two stores: composing the cell in memory from pieces of other
// sizes stalls the loads that read it back. Little-endian only.
inline void write_view_words(char* out, std::string_view text, std::int32_t index, std::int32_t offset) {
    const std::size_t n = text.size();
    const char* p = text.data();
    std::uint64_t head = static_cast<std::uint32_t>(n);
    std::uint64_t tail = 0;
    if (n > kInlineText) {
        std::uint32_t prefix;
        std::memcpy(&prefix, p, 4);
        head |= static_cast<std::uint64_t>(prefix) << 32;
        tail = static_cast<std::uint32_t>(index) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset)) << 32;
    } else if (n >= 8) {
        std::uint64_t first, last;  // bytes 0..7 and n-8..n-1
        std::memcpy(&first, p, 8);
        std::memcpy(&last, p + n - 8, 8);
        head |= first << 32;
        // bytes 4..7, then bytes 8..n-1 (the top n-8 bytes of `last`)
        tail = (first >> 32) | (((last >> (8 * (16 - n) - 1)) >> 1) << 32);
    } else if (n >= 4) {
        std::uint32_t first, last;  // bytes 0..3 and n-4..n-1
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        head |= static_cast<std::uint64_t>(first) << 32;
        tail = static_cast<std::uint64_t>(last) >> (8 * (8 - n));  // bytes 4..n-1
    } else {
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < n; ++k) bytes |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
        head |= bytes << 32;
    }
    std::memcpy(out, &head, 8);
    std::memcpy(out + 8, &tail, 8);
}

inline void write_view(char* out, std::string_view text, std::int32_t index, std::int32_t offset) {
    if constexpr (std::endian::native == std::endian::little) {
        write_view_words(out, text, index, offset);
    } else {
        write_view_bytes(out, text, index, offset);
    }
}

}  // namespace tolvi::arrow::detail
