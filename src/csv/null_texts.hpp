#pragma once
// The texts a read takes as null besides the empty one (null_values), and a
// source of field texts that hands them over as empty texts, so that the
// column builder treats them as it treats every null.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::csv_detail {

class NullTexts {
public:
    NullTexts() = default;
    explicit NullTexts(std::vector<std::string> texts) : texts_(std::move(texts)) {
        for (const auto& t : texts_) {
            if (t.empty()) continue;  // the empty text is null anyway
            first_[static_cast<unsigned char>(t[0])] = true;
            if (t.size() < 64) lengths_ |= std::uint64_t{1} << t.size();
            else long_ = true;
        }
    }

    bool empty() const { return texts_.empty(); }

    // Most field texts differ from every null text in their first byte or
    // their length: a table look-up and a bit test send them on.
    bool matches(std::string_view text) const {
        if (text.empty() || !first_[static_cast<unsigned char>(text[0])]) return false;
        if (text.size() < 64 ? (lengths_ >> text.size() & 1) == 0 : !long_) return false;
        for (const auto& t : texts_)
            if (t == text) return true;
        return false;
    }

private:
    std::vector<std::string> texts_;
    std::array<bool, 256> first_{};  // the first bytes of the null texts
    std::uint64_t lengths_ = 0;  // bit n: a null text of n bytes
    bool long_ = false;          // a null text of 64 bytes or more
};

// A source of texts (see column_builder.hpp) whose null texts come out empty.
template <class Texts>
struct NullMapped {
    static constexpr bool kNullMapped = true;
    const Texts& texts;
    const NullTexts& nulls;
    [[gnu::always_inline]] std::string_view operator()(std::size_t row) const {
        const std::string_view text = texts(row);
        return nulls.matches(text) ? text.substr(0, 0) : text;
    }
    const char* limit(std::string_view text) const { return texts.limit(text); }
};

}  // namespace tolvi::csv_detail
