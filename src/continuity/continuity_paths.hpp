#pragma once
// From the measured graph to routes: every simple route of one to three steps that starts at the
// subject, graded by its weakest step, given a direction only when every step agrees, explained
// in a sentence, and put in order from the strongest claim down.
#include <cstdint>
#include <string>
#include <vector>

#include "continuity/continuity_report.hpp"

namespace kelvoran {

struct PathEnumeration {
  std::vector<ContinuityPath> paths;  // in the order found
  uint64_t paths_explored = 0;
  uint64_t cycles_avoided = 0;
  uint64_t truncated_at_depth = 0;
  uint64_t dropped_per_destination = 0;
  bool path_budget_exhausted = false;
};

// Depth first from the subject, each node's edges by id (both directions), 2,000 route
// extensions in all. Each destination keeps at most 3 routes: those that come first in the path
// order below, listed in the order found. Every prefix of a route is itself a route to its own
// last node; a route goes on through a node whose route was not kept.
PathEnumeration enumerate_continuity_paths(const std::string& subject_hash, const std::vector<MeasuredEdge>& edges);

// Stable: grade, fewer steps, an established direction, the destination's earliest time (known
// first, earlier first), the destination hash, the path id.
void order_continuity_paths(std::vector<ContinuityPath>& paths);

// The direction of a step read the other way along its edge.
Direction inverted_direction(Direction direction);

}  // namespace kelvoran
