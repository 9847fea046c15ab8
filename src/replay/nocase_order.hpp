#pragma once
// SQLite's NOCASE collation: bytes compared with the ASCII letters folded to lower case, a
// shorter text that is a prefix of the other first.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelvoran {

int compare_nocase(std::string_view a, std::string_view b);
inline bool less_nocase(std::string_view a, std::string_view b) { return compare_nocase(a, b) < 0; }

// The order a stable sort by compare_nocase would give `texts`, as positions into it. The
// texts are folded once into one block, so the comparisons read adjacent memory instead of
// each text where it lies (at tens of thousands of texts, a cache miss per comparison).
std::vector<uint32_t> nocase_order(std::span<const std::string_view> texts);

// SQLite's BINARY collation (its default): memcmp, then the shorter first.
inline bool less_binary(std::string_view a, std::string_view b) { return a < b; }

}  // namespace kelvoran
