#include "compare/line_diff.hpp"

#include <algorithm>
#include <climits>

namespace kelvoran {
namespace {

using Ids = std::span<const std::uint32_t>;

// The middle-snake search of Myers' linear-space refinement. Marks in `changed_a` and
// `changed_b` the lines a shortest edit script deletes and inserts.
class MiddleSnakeDiff {
 public:
  MiddleSnakeDiff(Ids a, Ids b, std::vector<bool>& changed_a, std::vector<bool>& changed_b)
      : a_(a), b_(b), changed_a_(changed_a), changed_b_(changed_b) {
    const std::size_t diagonals = a.size() + b.size() + 3;
    forward_.assign(diagonals, 0);
    backward_.assign(diagonals, 0);
    offset_ = static_cast<long>(b.size()) + 1;
  }

  void run() { compare(0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size())); }

 private:
  long& fd(long diagonal) { return forward_[static_cast<std::size_t>(diagonal + offset_)]; }
  long& bd(long diagonal) { return backward_[static_cast<std::size_t>(diagonal + offset_)]; }
  bool same(long x, long y) const { return a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)]; }

  void compare(long xoff, long xlim, long yoff, long ylim) {
    // Each half found by the split is compared the same way; the recursion depth grows with the
    // logarithm of the number of differences.
    while (xoff < xlim && yoff < ylim && same(xoff, yoff)) ++xoff, ++yoff;
    while (xoff < xlim && yoff < ylim && same(xlim - 1, ylim - 1)) --xlim, --ylim;
    if (xoff == xlim) {
      for (long y = yoff; y < ylim; ++y) changed_b_[static_cast<std::size_t>(y)] = true;
      return;
    }
    if (yoff == ylim) {
      for (long x = xoff; x < xlim; ++x) changed_a_[static_cast<std::size_t>(x)] = true;
      return;
    }
    const auto [xmid, ymid] = middle_point(xoff, xlim, yoff, ylim);
    compare(xoff, xmid, yoff, ymid);
    compare(xmid, xlim, ymid, ylim);
  }

  // A point on a shortest path from (xoff, yoff) to (xlim, ylim), strictly inside it: the
  // forward and the backward searches advance one edit at a time on diagonals k = x - y until
  // their furthest-reaching paths overlap. Both ends differ (trimmed by the caller) and neither
  // range is empty, so the script has at least two edits and the point splits it.
  std::pair<long, long> middle_point(long xoff, long xlim, long yoff, long ylim) {
    const long dmin = xoff - ylim;
    const long dmax = xlim - yoff;
    const long fmid = xoff - yoff;
    const long bmid = xlim - ylim;
    const bool odd = ((fmid - bmid) & 1) != 0;
    long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fd(fmid) = xoff;
    bd(bmid) = xlim;
    for (;;) {
      // Forward: one more edit from the start.
      if (fmin > dmin) fd(--fmin - 1) = -1; else ++fmin;
      if (fmax < dmax) fd(++fmax + 1) = -1; else --fmax;
      for (long d = fmax; d >= fmin; d -= 2) {
        const long below = fd(d - 1);
        const long above = fd(d + 1);
        long x = below >= above ? below + 1 : above;
        long y = x - d;
        while (x < xlim && y < ylim && same(x, y)) ++x, ++y;
        fd(d) = x;
        if (odd && bmin <= d && d <= bmax && bd(d) <= x) return {x, y};
      }
      // Backward: one more edit from the end.
      if (bmin > dmin) bd(--bmin - 1) = LONG_MAX; else ++bmin;
      if (bmax < dmax) bd(++bmax + 1) = LONG_MAX; else --bmax;
      for (long d = bmax; d >= bmin; d -= 2) {
        const long below = bd(d - 1);
        const long above = bd(d + 1);
        long x = below < above ? below : above - 1;
        long y = x - d;
        while (x > xoff && y > yoff && same(x - 1, y - 1)) --x, --y;
        bd(d) = x;
        if (!odd && fmin <= d && d <= fmax && x <= fd(d)) return {x, y};
      }
    }
  }

  Ids a_;
  Ids b_;
  std::vector<bool>& changed_a_;
  std::vector<bool>& changed_b_;
  std::vector<long> forward_;
  std::vector<long> backward_;
  long offset_ = 0;
};

// Slides each run of changed lines of `lines` along the equal lines around it: first up and
// down as far as it goes, joining the runs it meets, then back to the last place where it
// faced a change of the other sequence, so deletions and insertions stay paired. `other` has
// one extra, unchanged entry at its end.
void slide_change_runs(Ids lines, std::vector<bool>& changed, const std::vector<bool>& other) {
  const std::size_t n = lines.size();
  std::size_t i = 0;  // position in `lines`
  std::size_t j = 0;  // the matching position in the other sequence
  for (;;) {
    while (i < n && !changed[i]) {
      while (other[j]) ++j;
      ++i, ++j;
    }
    if (i == n) break;
    std::size_t start = i;
    while (i < n && changed[i]) ++i;
    while (other[j]) ++j;

    std::size_t corresponding = n + 1;  // none
    std::size_t run_length = 0;
    do {
      run_length = i - start;
      while (start > 0 && lines[start - 1] == lines[i - 1]) {
        changed[--start] = true;
        changed[--i] = false;
        while (start > 0 && changed[start - 1]) --start;
        --j;
        while (j > 0 && other[j]) --j;
      }
      corresponding = (j > 0 && other[j - 1]) ? i : n + 1;
      while (i < n && lines[start] == lines[i]) {
        changed[start++] = false;
        changed[i++] = true;
        while (i < n && changed[i]) ++i;
        ++j;
        while (other[j]) ++j;
        if (j > 0 && other[j - 1]) corresponding = i;
      }
    } while (run_length != i - start);

    while (corresponding < i) {
      changed[--start] = true;
      changed[--i] = false;
      --j;
      while (j > 0 && other[j]) --j;
    }
  }
}

std::vector<LineOp> operations_from(const std::vector<bool>& changed_a, const std::vector<bool>& changed_b) {
  std::vector<LineOp> ops;
  const std::size_t n = changed_a.size() - 1;  // both carry an unchanged end marker
  const std::size_t m = changed_b.size() - 1;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const std::size_t equal_from_a = i, equal_from_b = j;
    while (i < n && j < m && !changed_a[i] && !changed_b[j]) ++i, ++j;
    if (i > equal_from_a) ops.push_back({LineOpKind::EQUAL, equal_from_a, i - equal_from_a, equal_from_b, j - equal_from_b});
    const std::size_t deleted_from = i, inserted_from = j;
    while (i < n && changed_a[i]) ++i;
    while (j < m && changed_b[j]) ++j;
    const std::size_t deleted = i - deleted_from, inserted = j - inserted_from;
    if (deleted > 0 && inserted > 0) {
      ops.push_back({LineOpKind::REPLACE, deleted_from, deleted, inserted_from, inserted});
    } else if (deleted > 0) {
      ops.push_back({LineOpKind::DELETE, deleted_from, deleted, inserted_from, 0});
    } else if (inserted > 0) {
      ops.push_back({LineOpKind::INSERT, deleted_from, 0, inserted_from, inserted});
    } else if (i == equal_from_a && j == equal_from_b) {
      break;  // unreachable: the unchanged lines of both sides always pair up
    }
  }
  return ops;
}

// The lines of `lines` whose id also occurs in `other_counts`, by position.
std::vector<std::size_t> shared_positions(Ids lines, const std::vector<std::uint32_t>& other_counts) {
  std::vector<std::size_t> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (other_counts[lines[i]] > 0) kept.push_back(i);
  }
  return kept;
}

}  // namespace

ChangedLines minimal_changed_lines(Ids before, Ids after) {
  ChangedLines changed{std::vector<bool>(before.size(), true), std::vector<bool>(after.size(), true)};
  std::uint32_t largest = 0;
  for (auto id : before) largest = std::max(largest, id);
  for (auto id : after) largest = std::max(largest, id);
  std::vector<std::uint32_t> in_before(std::size_t{largest} + 1, 0), in_after(std::size_t{largest} + 1, 0);
  for (auto id : before) ++in_before[id];
  for (auto id : after) ++in_after[id];

  // Lines found on one side only stay marked; the search runs over the rest.
  const auto kept_a = shared_positions(before, in_after);
  const auto kept_b = shared_positions(after, in_before);
  std::vector<std::uint32_t> reduced_a(kept_a.size()), reduced_b(kept_b.size());
  for (std::size_t i = 0; i < kept_a.size(); ++i) reduced_a[i] = before[kept_a[i]];
  for (std::size_t i = 0; i < kept_b.size(); ++i) reduced_b[i] = after[kept_b[i]];
  std::vector<bool> reduced_changed_a(kept_a.size(), false), reduced_changed_b(kept_b.size(), false);
  MiddleSnakeDiff(reduced_a, reduced_b, reduced_changed_a, reduced_changed_b).run();
  for (std::size_t i = 0; i < kept_a.size(); ++i) changed.before[kept_a[i]] = reduced_changed_a[i];
  for (std::size_t i = 0; i < kept_b.size(); ++i) changed.after[kept_b[i]] = reduced_changed_b[i];
  return changed;
}

std::vector<LineOp> diff_line_ids(Ids before, Ids after) {
  ChangedLines changed = minimal_changed_lines(before, after);
  // An unchanged marker past each end keeps the walks of the sliding inside the arrays.
  changed.before.push_back(false);
  changed.after.push_back(false);
  slide_change_runs(before, changed.before, changed.after);
  slide_change_runs(after, changed.after, changed.before);
  return operations_from(changed.before, changed.after);
}

}  // namespace kelvoran
