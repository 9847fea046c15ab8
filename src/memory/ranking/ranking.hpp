#pragma once
// The result order of memory matches, the sentence on why each ranks above the next, and the
// coverage note on what a search set aside.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/transform/transform_report.hpp"
#include "core/json.hpp"
#include "memory/memory_match.hpp"

namespace kelvoran {

struct MemoryRankingEntry {
  std::string content_hash;
  uint64_t position = 0;
  std::vector<std::string> above_the_next;
  std::string statement;
};

Json ranking_entry_json(const MemoryRankingEntry& entry);

// FACT 0, INFERRED 1, TEMPORAL 2, POSSIBLE 3, UNKNOWN 4: inferred evidence ranks before temporal.
int grade_class(Grade grade);

// The applicable residual with the smallest mean difference (absent counting as +infinity),
// the earlier one on ties; nullopt when none applies.
std::optional<Residual> best_measurement(const std::vector<Residual>& residuals);

// The mean difference of the best measurement of the match's report; +infinity without one.
double best_measurement_distance(const MemoryMatch& match);

// Grade class, then best-measurement distance, then first-pass signal (descending), then hash.
std::weak_ordering compare_memory_matches(const MemoryMatch& a, const MemoryMatch& b);

// One entry per match, in the given (result) order.
std::vector<MemoryRankingEntry> explain_ranking(const std::vector<MemoryMatch>& matches);

std::optional<std::string> describe_coverage(bool stopped, uint64_t dropped_at_scalar, uint64_t dropped_at_signal,
                                             uint64_t dropped_at_results);

}  // namespace kelvoran
