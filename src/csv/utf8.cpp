#include "csv/utf8.hpp"

#include "csv/simd_internal.hpp"

namespace tolvi::csv_detail {

Utf8Check check_utf8(const char* p, std::size_t n) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    for (;;) {
        i += ascii_prefix(p + i, n - i);
        if (i == n) return {n, false};
        // Text outside ASCII comes in runs (a word, a name): they are read
        // sequence by sequence until the next ASCII byte.
        do {
            const Utf8Sequence s = utf8_sequence(bytes + i, n - i);
            if (s.kind != Utf8Sequence::Kind::VALID) return {i, s.kind == Utf8Sequence::Kind::INVALID};
            i += s.length;
        } while (i < n && bytes[i] >= 0x80);
    }
}

}  // namespace tolvi::csv_detail
