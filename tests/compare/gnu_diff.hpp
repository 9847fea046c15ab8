#pragma once
// The reference for the text comparison: GNU `diff --minimal -U3` run on the same two texts,
// its unified output read back into hunks of numbered lines.
#include <string>
#include <vector>

#include "compare/text_comparison.hpp"

namespace kelvoran::testing {

// The hunks GNU diff prints for the two texts (empty when it finds them equal). Lines keep
// their text without the line ending, as the comparison shows them.
std::vector<DiffHunk> gnu_diff_hunks(const std::string& before, const std::string& after);

}  // namespace kelvoran::testing
