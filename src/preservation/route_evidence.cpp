/*
 * Quotes what the archive holds about neighbouring contents of a route, and words a default label
 * from the result. For each pair, gather_route_evidence holds the database lock while quote_pair
 * resolves both contents to artifacts and looks for a relation between them. A pair without one
 * simply adds nothing, so the evidence can be shorter than the route. The label is built from the
 * node count and that evidence alone, without touching the database.
 */
#include "preservation/route_evidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "archaeology/artifact_registry.hpp"
#include "archaeology/relation_record.hpp"

namespace kelvoran {
namespace {

Result<std::optional<PreservedRelation>> quote_pair(const DatabaseLock& db, const std::string& a,
                                                    const std::string& b) {
  KV_ASSIGN(artifact_a, find_artifact_by_content(db, a));
  KV_ASSIGN(artifact_b, find_artifact_by_content(db, b));
  if (!artifact_a || !artifact_b) return std::optional<PreservedRelation>();
  KV_ASSIGN(relation, find_stored_relation(db, artifact_a->id, artifact_b->id));
  if (!relation) {
    // The reverse lookup runs only when the first found nothing, so if both directions are stored,
    // the one from a to b is quoted.
    KV_ASSIGN(reverse, find_stored_relation(db, artifact_b->id, artifact_a->id));
    relation = std::move(reverse);
  }
  if (!relation) return std::optional<PreservedRelation>();
  PreservedRelation quoted{a, b, relation->grade, CONTINUITY_VERSION, std::nullopt, relation->explanation};
  // A version outside 0 to 4294967295 stays nullopt. Without this test the cast would wrap,
  // turning -1 into 4294967295.
  if (relation->analysis_version >= 0 && relation->analysis_version <= UINT32_MAX) {
    quoted.recorded_analysis_version = static_cast<uint32_t>(relation->analysis_version);
  }
  return std::optional<PreservedRelation>(std::move(quoted));
}

}  // namespace

Result<std::vector<PreservedRelation>> gather_route_evidence(const Database& database,
                                                             const std::vector<std::string>& nodes) {
  std::vector<PreservedRelation> evidence;
  for (size_t i = 1; i < nodes.size(); ++i) {
    const std::string& a = nodes[i - 1];
    const std::string& b = nodes[i];
    if (a == b) continue;
    database.count_query();
    // The lock lives for one turn of the loop, so a long route does not hold the database
    // throughout, and a write made between two pairs is visible to the later one.
    auto lock = lock_database(database);
    KV_ASSIGN(quoted, quote_pair(lock, a, b));
    if (quoted) evidence.push_back(std::move(*quoted));
  }
  return evidence;
}

std::string default_route_label(size_t distinct_nodes, const std::vector<PreservedRelation>& evidence) {
  // The zero case keeps the unsigned subtraction from wrapping. Three distinct nodes give 2 hops,
  // one gives 0.
  const size_t hops = distinct_nodes == 0 ? 0 : distinct_nodes - 1;
  if (evidence.empty()) return fmt::format("A {}-step route across {} content identities", hops, distinct_nodes);
  // Grades are declared strongest first, so the weakest is the greatest.
  Grade weakest = Grade::FACT;
  for (const PreservedRelation& relation : evidence) weakest = std::max(weakest, relation.recorded_grade);
  return fmt::format("A {}-step route graded {}", hops, grade_text(weakest));
}

}  // namespace kelvoran
