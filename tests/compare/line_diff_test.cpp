#include "compare/line_diff.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kelvoran {
namespace {

using Ids = std::vector<std::uint32_t>;

std::size_t longest_common_subsequence(const Ids& a, const Ids& b) {
  std::vector<std::size_t> row(b.size() + 1, 0), previous(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
    }
    std::swap(row, previous);
  }
  return previous[b.size()];
}

// The operations cover both sequences in order, equal runs are equal, and nothing is empty;
// returns the number of lines deleted plus inserted.
std::size_t check_script(const Ids& a, const Ids& b, const std::vector<LineOp>& ops) {
  std::size_t i = 0, j = 0, edits = 0;
  LineOpKind previous = LineOpKind::EQUAL;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const LineOp& op = ops[k];
    EXPECT_EQ(op.before_index, i);
    EXPECT_EQ(op.after_index, j);
    EXPECT_GT(op.before_length + op.after_length, 0u);
    switch (op.kind) {
      case LineOpKind::EQUAL:
        EXPECT_EQ(op.before_length, op.after_length);
        for (std::size_t n = 0; n < op.before_length; ++n) EXPECT_EQ(a[i + n], b[j + n]);
        if (k > 0) {
          EXPECT_NE(previous, LineOpKind::EQUAL);
        }
        break;
      case LineOpKind::DELETE: EXPECT_EQ(op.after_length, 0u); break;
      case LineOpKind::INSERT: EXPECT_EQ(op.before_length, 0u); break;
      case LineOpKind::REPLACE: EXPECT_TRUE(op.before_length > 0 && op.after_length > 0); break;
    }
    // Changes always stand between equal runs: two change operations never touch.
    if (k > 0 && op.kind != LineOpKind::EQUAL) {
      EXPECT_EQ(previous, LineOpKind::EQUAL);
    }
    if (op.kind != LineOpKind::EQUAL) edits += op.before_length + op.after_length;
    i += op.before_length;
    j += op.after_length;
    previous = op.kind;
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  return edits;
}

TEST(LineDiff, RandomSequencesGetAMinimalScript) {
  std::mt19937 random(19);
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t alphabet = 1 + random() % 6;
    Ids a(random() % 40), b;
    for (auto& id : a) id = random() % alphabet;
    // b: a edited, so the two share long runs as real versions do.
    for (std::size_t i = 0; i < a.size() || random() % 4 == 0;) {
      const unsigned roll = random() % 10;
      if (roll < 6 && i < a.size()) b.push_back(a[i++]);
      else if (roll < 8 && i < a.size()) ++i;
      else b.push_back(random() % (alphabet + 2));
      if (b.size() > 60) break;
    }
    const auto ops = diff_line_ids(a, b);
    const std::size_t edits = check_script(a, b, ops);
    EXPECT_EQ(edits, a.size() + b.size() - 2 * longest_common_subsequence(a, b)) << "round " << round;
    if (HasFailure()) break;
  }
}

TEST(LineDiff, EmptySides) {
  EXPECT_TRUE(diff_line_ids(Ids{}, Ids{}).empty());
  EXPECT_EQ(diff_line_ids(Ids{}, Ids{1, 2}), (std::vector<LineOp>{{LineOpKind::INSERT, 0, 0, 0, 2}}));
  EXPECT_EQ(diff_line_ids(Ids{1, 2}, Ids{}), (std::vector<LineOp>{{LineOpKind::DELETE, 0, 2, 0, 0}}));
}

TEST(LineDiff, AdjacentDeletionAndInsertionBecomeOneReplacement) {
  EXPECT_EQ(diff_line_ids(Ids{1, 2, 3, 4}, Ids{1, 7, 8, 9, 4}),
            (std::vector<LineOp>{{LineOpKind::EQUAL, 0, 1, 0, 1},
                                 {LineOpKind::REPLACE, 1, 2, 1, 3},
                                 {LineOpKind::EQUAL, 3, 1, 4, 1}}));
}

TEST(LineDiff, ChangeBlocksSlideToJoinTheirNeighbours) {
  // Deleting one "x" of a run: the block slides to the end of the run.
  EXPECT_EQ(diff_line_ids(Ids{1, 5, 5, 5, 2}, Ids{1, 5, 5, 2}),
            (std::vector<LineOp>{{LineOpKind::EQUAL, 0, 3, 0, 3}, {LineOpKind::DELETE, 3, 1, 3, 0},
                                 {LineOpKind::EQUAL, 4, 1, 3, 1}}));
  // Two deletions separated by a line equal to the deleted ones join into one block.
  const auto joined = diff_line_ids(Ids{1, 2, 9, 2, 9, 3}, Ids{1, 2, 3});
  EXPECT_EQ(joined, (std::vector<LineOp>{{LineOpKind::EQUAL, 0, 2, 0, 2}, {LineOpKind::DELETE, 2, 3, 2, 0},
                                         {LineOpKind::EQUAL, 5, 1, 2, 1}}));
}

TEST(LineDiff, LinesOnOneSideOnlyAreSetAsideWithoutLosingMinimality) {
  // Unique lines on both sides around shared ones that moved.
  const Ids a{10, 1, 2, 3, 11, 4, 5, 12};
  const Ids b{20, 4, 5, 1, 2, 3, 21};
  const auto edits = check_script(a, b, diff_line_ids(a, b));
  EXPECT_EQ(edits, a.size() + b.size() - 2 * longest_common_subsequence(a, b));
}

}  // namespace
}  // namespace kelvoran
