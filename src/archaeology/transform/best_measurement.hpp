#pragma once
// The one measurement of a transform report's cascade that stands for how close the pair came:
// the applicable stage with the smallest mean difference. Findings, matches and ranks order by it.
#include <limits>
#include <optional>
#include <span>

#include "archaeology/transform/transform_report.hpp"

namespace kelvoran {

// The first applicable residual, replaced by each later applicable one whose mean difference is
// strictly smaller (an absent mean difference counts as +infinity; ties keep the earlier one and
// values that do not compare never replace). Nothing when no residual is applicable.
inline const Residual* best_measurement(std::span<const Residual> residuals) {
  const Residual* chosen = nullptr;
  const auto distance = [](const Residual& r) {
    return r.mean_difference ? *r.mean_difference : std::numeric_limits<double>::infinity();
  };
  for (const Residual& residual : residuals) {
    if (!residual.applicable) continue;
    if (!chosen || distance(*chosen) > distance(residual)) chosen = &residual;
  }
  return chosen;
}

}  // namespace kelvoran
