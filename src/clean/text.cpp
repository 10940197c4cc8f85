// Whitespace stripping and case normalisation of string cells.

#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clean/selection.hpp"
#include "tolvi/cleaning.hpp"

namespace tolvi {
namespace {

using ByteMap = std::array<unsigned char, 256>;

// Rebuilds a STRING column with `transform(source, target)` applied to every
// non-null cell, writing into pre-sized storage; other types are not eligible.
template <class Transform>
std::optional<Column> rewrite_strings(const Column& column, const Transform& transform) {
    if (column.dtype() != DType::STRING) return std::nullopt;
    const std::size_t n = column.size();
    if (n == 0) return Column(column.name(), DType::STRING);
    const auto& src = detail::values_of<std::string>(column);
    const auto& mask = column.null_mask();
    std::vector<std::string> out(n);
    auto bit = mask.begin();
    for (std::size_t r = 0; r < n; ++r, ++bit) {
        if (!*bit) transform(src[r], out[r]);
    }
    return Column(column.name(), DType::STRING, std::move(out), mask);
}

template <class Transform>
Frame rewrite_string_columns(const Frame& frame, const std::vector<bool>& selected,
                             const Transform& transform) {
    return detail::rewrite_columns(frame, selected, [&transform](const Column& column) {
        return rewrite_strings(column, transform);
    });
}

bool is_strip_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void strip(const std::string& src, std::string& out) {
    std::size_t begin = 0;
    std::size_t end = src.size();
    while (begin < end && is_strip_space(src[begin])) ++begin;
    while (end > begin && is_strip_space(src[end - 1])) --end;
    out.assign(src, begin, end - begin);
}

void map_bytes(const std::string& src, std::string& out, const ByteMap& map) {
    out.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        out[i] = static_cast<char>(map[static_cast<unsigned char>(src[i])]);
    }
}

// ASCII letters only; every other byte maps to itself.
ByteMap ascii_case_map(bool to_upper) {
    ByteMap map;
    for (int c = 0; c < 256; ++c) {
        int m = c;
        if (to_upper && c >= 'a' && c <= 'z') m = c - 'a' + 'A';
        if (!to_upper && c >= 'A' && c <= 'Z') m = c - 'A' + 'a';
        map[c] = static_cast<unsigned char>(m);
    }
    return map;
}

// Title case follows the process's character classification and case mapping,
// read once per call into tables.
struct TitleCase {
    ByteMap upper{};
    ByteMap lower{};
    std::array<bool, 256> separator{};

    TitleCase() {
        for (int c = 0; c < 256; ++c) {
            upper[c] = static_cast<unsigned char>(std::toupper(c));
            lower[c] = static_cast<unsigned char>(std::tolower(c));
            separator[c] = std::isspace(c) != 0 || c == '-' || c == '.' || c == '/' || c == '_';
        }
    }

    void operator()(const std::string& src, std::string& out) const {
        out.resize(src.size());
        bool capitalise = true;
        for (std::size_t i = 0; i < src.size(); ++i) {
            const auto c = static_cast<unsigned char>(src[i]);
            if (separator[c]) {
                out[i] = src[i];
                capitalise = true;
            } else {
                out[i] = static_cast<char>(capitalise ? upper[c] : lower[c]);
                capitalise = false;
            }
        }
    }
};

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    const auto selected = detail::selected_flags(frame, detail::resolve_subset(frame, subset));
    return rewrite_string_columns(frame, selected, strip);
}

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = detail::selected_flags(frame, detail::resolve_subset(frame, subset));
    if (case_type == "lower" || case_type == "upper") {
        const ByteMap map = ascii_case_map(case_type == "upper");
        return rewrite_string_columns(
            frame, selected, [&map](const std::string& src, std::string& out) { map_bytes(src, out, map); });
    }
    if (case_type == "title") return rewrite_string_columns(frame, selected, TitleCase{});
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace tolvi
