#include "preservation/route_evidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kelvoran {
namespace {

// The archaeology analysis version whose artifacts and relations a route quotes.
constexpr int64_t kAnalysisVersion = 1;

// The id of the newest artifact of a content at the current analysis version (latest analysed_at).
Result<std::optional<std::string>> newest_artifact_of(const DatabaseLock& db, const std::string& content_hash) {
  KV_ASSIGN(stmt, db.prepare("SELECT id FROM artifacts WHERE content_hash = ?1 AND analysis_version = ?2 "
                             "ORDER BY analysed_at DESC LIMIT 1"));
  KV_TRY(stmt.bind_text(1, content_hash));
  KV_TRY(stmt.bind_int(2, kAnalysisVersion));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column_text(0));
}

struct QuotedRelation {
  Grade grade = Grade::UNKNOWN;
  int64_t analysis_version = 0;
  std::string explanation{};
};

Grade stored_grade(std::string_view text) {
  for (Grade grade : {Grade::FACT, Grade::TEMPORAL, Grade::INFERRED, Grade::POSSIBLE}) {
    if (grade_text(grade) == text) return grade;
  }
  return Grade::UNKNOWN;
}

// The relation stored for the ordered pair (subject, candidate) at the current analysis version.
Result<std::optional<QuotedRelation>> stored_relation(const DatabaseLock& db, const std::string& subject_id,
                                                      const std::string& candidate_id) {
  KV_ASSIGN(stmt, db.prepare("SELECT grade, analysis_version, explanation FROM artifact_relations "
                             "WHERE subject_id = ?1 AND candidate_id = ?2 AND analysis_version = ?3"));
  KV_TRY(stmt.bind_text(1, subject_id));
  KV_TRY(stmt.bind_text(2, candidate_id));
  KV_TRY(stmt.bind_int(3, kAnalysisVersion));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<QuotedRelation>();
  return std::optional<QuotedRelation>(QuotedRelation{stored_grade(stmt.column_text(0)), stmt.column_int(1),
                                                      stmt.column_text(2)});
}

Result<std::optional<PreservedRelation>> quote_pair(const DatabaseLock& db, const std::string& a,
                                                    const std::string& b) {
  KV_ASSIGN(artifact_a, newest_artifact_of(db, a));
  KV_ASSIGN(artifact_b, newest_artifact_of(db, b));
  if (!artifact_a || !artifact_b) return std::optional<PreservedRelation>();
  KV_ASSIGN(relation, stored_relation(db, *artifact_a, *artifact_b));
  if (!relation) {
    KV_ASSIGN(reverse, stored_relation(db, *artifact_b, *artifact_a));
    relation = std::move(reverse);
  }
  if (!relation) return std::optional<PreservedRelation>();
  PreservedRelation quoted{a, b, relation->grade, CONTINUITY_VERSION, std::nullopt, relation->explanation};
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
    auto lock = lock_database(database);
    KV_ASSIGN(quoted, quote_pair(lock, a, b));
    if (quoted) evidence.push_back(std::move(*quoted));
  }
  return evidence;
}

std::string default_route_label(size_t distinct_nodes, const std::vector<PreservedRelation>& evidence) {
  const size_t hops = distinct_nodes == 0 ? 0 : distinct_nodes - 1;
  if (evidence.empty()) return fmt::format("A {}-step route across {} content identities", hops, distinct_nodes);
  // Grades are declared strongest first, so the weakest is the greatest.
  Grade weakest = Grade::FACT;
  for (const PreservedRelation& relation : evidence) weakest = std::max(weakest, relation.recorded_grade);
  return fmt::format("A {}-step route graded {}", hops, grade_text(weakest));
}

}  // namespace kelvoran
