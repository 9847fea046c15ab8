#pragma once
// Why each path stands where it does in the order: one sentence against the path above it, and
// for a chain the measurement of the step that graded it.
#include <vector>

#include "continuity/continuity_report.hpp"

namespace kelvoran {

// One entry per path, in the order given (the paths already ordered).
std::vector<PathRanking> explain_path_order(const std::vector<ContinuityPath>& paths);

}  // namespace kelvoran
