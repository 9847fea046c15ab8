#pragma once
// SQLite's NOCASE collation: bytes compared with the ASCII letters folded to lower case, a
// shorter text that is a prefix of the other first.
#include <string_view>

namespace kelvoran {

int compare_nocase(std::string_view a, std::string_view b);
inline bool less_nocase(std::string_view a, std::string_view b) { return compare_nocase(a, b) < 0; }

// SQLite's BINARY collation (its default): memcmp, then the shorter first.
inline bool less_binary(std::string_view a, std::string_view b) { return a < b; }

}  // namespace kelvoran
