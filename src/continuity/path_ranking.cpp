/*
 * Puts into words an order that is already decided: explain_path_order walks the paths once,
 * comparing each with the one directly before it, and never sorts. The first difference found
 * supplies the sentence, so the tests in reason_against have to run in the same sequence as the
 * sort that ordered the paths. Paths of several steps also carry the measurement that graded them.
 */
#include "continuity/path_ranking.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelvoran {
namespace {

bool established(const ContinuityPath& path) { return path.direction.direction != PathDirection::UNDETERMINED; }

std::string reason_against(const ContinuityPath& path, const ContinuityPath& above) {
  if (path.grade != above.grade) {
    return fmt::format("Below the path above it because {} claims less than {}.", grade_text(path.grade),
                       grade_text(above.grade));
  }
  if (path.hops.size() != above.hops.size()) {
    return fmt::format(
        "Same grade as the path above it, and longer: {} steps against {}. A chain is easier to arrive at by "
        "coincidence than a single measurement.",
        path.hops.size(), above.hops.size());
  }
  if (!established(path) && established(above)) {
    return "Same grade and length as the path above it, and no direction was established for it.";
  }
  return "Ordered after the path above it by recorded time, then by content hash. Nothing separates them "
         "epistemically.";
}

std::optional<std::string> chain_evidence(const ContinuityPath& path) {
  // A path of one step is its own evidence; this also keeps max_element off an empty range.
  if (path.hops.size() < 2) return std::nullopt;
  // A larger grade value is a weaker claim, so the maximum is the weakest step: values 1, 3, 3
  // pick the second hop.
  const auto weakest = std::max_element(path.hops.begin(), path.hops.end(), [](const PathHop& a, const PathHop& b) {
    return a.grade < b.grade;  // the first of the weakest stands
  });
  return fmt::format("Graded {} by its weakest step, which measured: {}", grade_text(path.grade), weakest->summary);
}

}  // namespace

std::vector<PathRanking> explain_path_order(const std::vector<ContinuityPath>& paths) {
  std::vector<PathRanking> ranking;
  ranking.reserve(paths.size());
  for (size_t p = 0; p < paths.size(); ++p) {
    PathRanking entry;
    entry.path_id = paths[p].id;
    entry.position = p;
    // The first path has no predecessor, and the conditional keeps p - 1 from being evaluated at
    // zero.
    entry.reasons.push_back(p == 0 ? fmt::format("Shown first: {} is the strongest claim among the paths found.",
                                                 grade_text(paths[p].grade))
                                   : reason_against(paths[p], paths[p - 1]));
    entry.evidence = chain_evidence(paths[p]);
    ranking.push_back(std::move(entry));
  }
  return ranking;
}

}  // namespace kelvoran
