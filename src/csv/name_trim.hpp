#pragma once
// The trimming of header names: the bytes the C library classifies as white
// space (in the default locale: space, tab, LF, vertical tab, form feed, CR)
// removed from both ends. One rule for the header and for the names that
// messages show.

#include <algorithm>
#include <cctype>
#include <string>

namespace tolvi::csv_detail {

inline bool name_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline void trim_name(std::string& name) {
    name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), name_space));
    name.erase(std::find_if_not(name.rbegin(), name.rend(), name_space).base(), name.end());
}

}  // namespace tolvi::csv_detail
