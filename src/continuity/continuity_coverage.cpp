/*
 * Collects one phrase for each limit that a trace ran into and joins them into a single sentence.
 * Counters at zero and flags that are not set add nothing, so an empty list means no note at all.
 * The phrases follow the order of the checks below, not the size of the numbers.
 */
#include "continuity/continuity_coverage.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace kelvoran {

std::optional<std::string> compose_coverage_note(const ContinuityAccounting& a) {
  std::vector<std::string> pieces;
  if (a.cancelled) pieces.emplace_back("the trace was cancelled");
  if (a.dropped_at_frontier > 0) {
    pieces.push_back(fmt::format("{} content nodes were not expanded", a.dropped_at_frontier));
  }
  if (a.dropped_at_neighbours > 0) {
    pieces.push_back(fmt::format("{} candidate neighbours were not examined", a.dropped_at_neighbours));
  }
  // One piece stands for any of the three walk budgets: comparisons, edges and nodes.
  if (a.investigation_budget_exhausted) {
    pieces.push_back(fmt::format("the {}-comparison budget for one trace ran out", kComparisonBudget));
  }
  if (a.truncated_at_depth > 0) {
    pieces.push_back(fmt::format("{} walks stopped at the {}-step limit with more graph beyond them",
                                 a.truncated_at_depth, kMaxPathSteps));
  }
  if (a.dropped_per_destination > 0) {
    pieces.push_back(fmt::format("{} alternate routes to content that already had enough were dropped",
                                 a.dropped_per_destination));
  }
  if (a.path_budget_exhausted) pieces.emplace_back("the path enumerator reached its walk budget");
  if (a.dropped_at_results > 0) pieces.push_back(fmt::format("{} ranked paths were not shown", a.dropped_at_results));
  if (pieces.empty()) return std::nullopt;
  // A cancelled trace with 3 unexpanded nodes reads "This trace is partial: the trace was
  // cancelled, 3 content nodes were not expanded." and then the closing sentence. The phrases
  // therefore start in lower case and carry no full stop.
  return fmt::format("This trace is partial: {}. Anything not listed was not ruled out, it was not examined.",
                     fmt::join(pieces, ", "));
}

}  // namespace kelvoran
