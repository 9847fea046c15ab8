/*
 * Orders memory matches and puts that order into words. The comparison and the explanations draw
 * on the same helpers, which reduce a match to a grade class and a best-measurement distance, with
 * infinity standing for no usable measurement. The explanations look at neighbouring pairs, so
 * they expect a list that is already in result order. The coverage note is independent of the
 * matches and is built from the search's counters.
 */
#include "memory/ranking/ranking.hpp"

#include <span>

#include "archaeology/transform/best_measurement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <limits>

namespace kelvoran {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double distance_of(const std::optional<double>& mean_difference) { return mean_difference.value_or(kInfinity); }

// Two values that do not compare count as equal.
std::weak_ordering compare_reals(double a, double b) {
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// A match without a report counts as zero stages, the same as a report in which no stage applied.
size_t applicable_stages(const MemoryMatch& m) {
  if (!m.verdict.report) return 0;
  size_t n = 0;
  for (const auto& r : m.verdict.report->cascade) n += r.applicable ? 1 : 0;
  return n;
}

bool compatible_aspect(const MemoryMatch& m) {
  if (!m.verdict.report) return false;
  const double s = m.verdict.report->subject.aspect_ratio;
  const double c = m.verdict.report->candidate.aspect_ratio;
  // The tolerance is relative to the candidate's ratio: 1.50 against 1.51 differs by about 0.7%
  // and is compatible, 1.50 against 1.52 by about 1.3% and is not. Requiring both ratios to be
  // positive comes first, so an absent size cannot lead to a division by zero.
  return s > 0 && c > 0 && std::fabs(s / c - 1) <= 0.012;
}

// Each test is one-sided: a reason is added where self does better than next, and nothing is said
// where next does better. The result may therefore be empty, which explain_ranking handles with a
// sentence of its own.
std::vector<std::string> reasons_above(const MemoryMatch& self, const MemoryMatch& next) {
  std::vector<std::string> reasons;
  if (grade_class(self.verdict.grade) < grade_class(next.verdict.grade)) {
    reasons.push_back(fmt::format("its evidence is {} rather than {}", grade_name(self.verdict.grade),
                                  grade_name(next.verdict.grade)));
  }
  const double u = best_measurement_distance(self);
  const double v = best_measurement_distance(next);
  // An infinite distance means there is no number to print, so it gets its own wording instead of
  // a residual. When self has no measurement either, or the two are equal, this adds nothing.
  if (std::isfinite(u)) {
    if (!std::isfinite(v)) reasons.push_back("its pixels could be compared at all");
    else if (v > u) reasons.push_back(fmt::format("a lower normalised residual, {:.2f} against {:.2f} out of 255", u, v));
  }
  const size_t stages = applicable_stages(self);
  const size_t next_stages = applicable_stages(next);
  if (stages > next_stages) {
    reasons.push_back(fmt::format("its transformation cascade survived {} stages against {}", stages, next_stages));
  }
  if (compatible_aspect(self) && !compatible_aspect(next)) reasons.push_back("a compatible aspect ratio");
  // The signal must lead by more than 0.05 to be mentioned: 0.80 against 0.70 is, 0.80 against
  // 0.78 is not.
  if (self.verdict.reduction_strength > next.verdict.reduction_strength + 0.05) {
    reasons.push_back(fmt::format(
        "a stronger fingerprint signal in the first pass, {:.2f} against {:.2f}, which decided only which to examine",
        self.verdict.reduction_strength, next.verdict.reduction_strength));
  }
  return reasons;
}

}  // namespace

Json ranking_entry_json(const MemoryRankingEntry& e) {
  Json j = Json::object();
  j["content_hash"] = e.content_hash;
  j["position"] = e.position;
  j["above_the_next"] = e.above_the_next;
  j["statement"] = e.statement;
  return j;
}

int grade_class(Grade grade) {
  switch (grade) {
    case Grade::FACT: return 0;
    case Grade::INFERRED: return 1;
    case Grade::TEMPORAL: return 2;
    case Grade::POSSIBLE: return 3;
    case Grade::UNKNOWN: return 4;
  }
  // Reached only by a value outside the enumerators, which then ranks with UNKNOWN.
  return 4;
}

// The explicit span selects the pointer-returning overload; passing the vector itself would call
// this function again without end. The residual is copied out, so the result does not depend on
// the caller's vector staying alive.
std::optional<Residual> best_measurement(const std::vector<Residual>& residuals) {
  // One rule for findings, matches and ranks alike: the shared pointer form decides.
  const Residual* best = best_measurement(std::span<const Residual>(residuals));
  if (!best) return std::nullopt;
  return *best;
}

double best_measurement_distance(const MemoryMatch& match) {
  if (!match.verdict.report) return kInfinity;
  const auto best = best_measurement(match.verdict.report->cascade);
  // A best residual that carries no mean difference gives the same infinity as a missing report,
  // so such matches sort after the measured ones of their grade class.
  return best ? distance_of(best->mean_difference) : kInfinity;
}

// Each key is consulted only when the ones before it tie. An INFERRED match with distance 9 thus
// precedes a POSSIBLE one with distance 1, because the grade class decides before any distance is
// read.
std::weak_ordering compare_memory_matches(const MemoryMatch& a, const MemoryMatch& b) {
  if (auto c = grade_class(a.verdict.grade) <=> grade_class(b.verdict.grade); c != 0) return c;
  if (auto c = compare_reals(best_measurement_distance(a), best_measurement_distance(b)); c != 0) return c;
  // The arguments are swapped to sort descending: a strength of 0.9 comes before 0.4.
  if (auto c = compare_reals(b.verdict.reduction_strength, a.verdict.reduction_strength); c != 0) return c;
  // The hash settles what is left, so matches with different contents do not depend on their input
  // order.
  return a.content_hash <=> b.content_hash;
}

std::vector<MemoryRankingEntry> explain_ranking(const std::vector<MemoryMatch>& matches) {
  std::vector<MemoryRankingEntry> entries;
  for (size_t i = 0; i < matches.size(); ++i) {
    MemoryRankingEntry entry;
    entry.content_hash = matches[i].content_hash;
    entry.position = i;
    // The last entry has no neighbour to be compared with. Testing i + 1 here also keeps the
    // access to matches[i + 1] below within bounds.
    if (i + 1 == matches.size()) {
      entry.statement = "The last of the ranked candidates.";
    } else {
      entry.above_the_next = reasons_above(matches[i], matches[i + 1]);
      if (!entry.above_the_next.empty()) {
        entry.statement =
            fmt::format("Ranked above the next candidate because {}.", fmt::join(entry.above_the_next, "; "));
      } else {
        entry.statement = fmt::format(
            "Nothing measured separates this from {}; the order between them is the deterministic tie-break on "
            "content hash, and means nothing else.",
            matches[i + 1].content_hash.substr(0, 8));
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Returns nothing when the search ran to its end and no counter is above zero, so a caller can
// tell complete coverage from a note. A stopped search with 3 matches cut gives two clauses joined
// by a semicolon, and the zero counters leave no trace.
std::optional<std::string> describe_coverage(bool stopped, uint64_t dropped_at_scalar, uint64_t dropped_at_signal,
                                             uint64_t dropped_at_results) {
  std::vector<std::string> notes;
  if (stopped) notes.push_back("The search was stopped before it finished");
  if (dropped_at_scalar > 0) {
    notes.push_back(fmt::format("{} recorded images passed the first pass and were not carried further", dropped_at_scalar));
  }
  if (dropped_at_signal > 0) {
    notes.push_back(fmt::format("{} candidates were narrowed away before the expensive comparison", dropped_at_signal));
  }
  if (dropped_at_results > 0) notes.push_back(fmt::format("{} further matches are not shown", dropped_at_results));
  if (notes.empty()) return std::nullopt;
  return fmt::format("{}. Anything not listed was not ruled out, it was not examined.", fmt::join(notes, "; "));
}

}  // namespace kelvoran
