#pragma once
// A minimal line diff: the edit script that turns one sequence of lines into another with the
// fewest insertions and deletions, adjacent deletions and insertions merged into replacements,
// and change blocks slid along runs of equal lines so that neighbouring blocks join where they
// can. Lines are given as interned ids (equal ids, equal lines).
//
// Divide-and-conquer Myers (the middle-snake search), so memory stays linear in the input and
// time grows with the number of differences. Before the search the common prefix and suffix
// are trimmed and lines that occur in only one sequence are set aside: no common subsequence
// can use them, so they are deletions or insertions in every minimal script.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvoran {

enum class LineOpKind { EQUAL, DELETE, INSERT, REPLACE };

// 0-based positions; an EQUAL has before_length == after_length, a DELETE after_length 0 and an
// INSERT before_length 0 (their other index is where they stand in that sequence).
struct LineOp {
  LineOpKind kind = LineOpKind::EQUAL;
  std::size_t before_index = 0;
  std::size_t before_length = 0;
  std::size_t after_index = 0;
  std::size_t after_length = 0;
  bool operator==(const LineOp&) const = default;
};

// The operations cover both sequences in order; empty when both are empty.
std::vector<LineOp> diff_line_ids(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after);

// Which lines of each sequence a minimal script changes (before the sliding), for tests that
// check minimality against a reference.
struct ChangedLines {
  std::vector<bool> before;
  std::vector<bool> after;
};
ChangedLines minimal_changed_lines(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after);

}  // namespace kelvoran
