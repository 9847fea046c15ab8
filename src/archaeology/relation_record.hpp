#pragma once
// The artifact_relations table: one graded conclusion per ordered pair of artifacts and
// archaeology version, with the whole report as its evidence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archaeology/artifact.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "database/database.hpp"

namespace kelvoran {

struct RelationRecord {
  std::string id;
  std::string subject_id;
  std::string candidate_id;
  std::string relation;   // as stored
  Grade grade = Grade::UNKNOWN;
  std::string direction;  // as stored: CANDIDATEISEARLIER, CANDIDATEISLATER or UNDETERMINED
  std::string explanation;
  std::string evidence;  // the TransformReport as JSON
  std::int64_t analysis_version = 0;
  std::int64_t created_at = 0;
};

// "id, subject_id, candidate_id, relation, grade, direction, explanation, evidence, analysis_version, created_at"
extern const char* const RELATION_COLUMNS;

// "FACT", "TEMPORAL", "INFERRED" and "POSSIBLE" exactly; any other text is UNKNOWN.
Grade parse_stored_grade(std::string_view text);
// The direction column's form: the variant's name in upper case without separators.
std::string_view stored_direction_text(Direction direction);

// One row selected with RELATION_COLUMNS.
Result<RelationRecord> read_relation_row(const Statement& row);

// The relation stored for the ordered pair at the current archaeology version, or none.
Result<std::optional<RelationRecord>> find_stored_relation(const DatabaseLock& db, std::string_view subject_id,
                                                           std::string_view candidate_id);

// The relation stored under this id, whatever its archaeology version, or none.
Result<std::optional<RelationRecord>> load_relation(const DatabaseLock& db, std::string_view relation_id);

// Writes (or replaces whole, with a new id) the pair's row for a report that names a relation;
// a report without one is not stored. Internal "the relation vanished immediately after being
// written" when the row cannot be read back.
Status store_relation(const Database& database, const Artifact& subject, const Artifact& candidate,
                      const TransformReport& report);

}  // namespace kelvoran
