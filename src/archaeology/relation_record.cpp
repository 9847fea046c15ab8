/*
 * Turns a transform report into a row of artifact_relations and such rows back into records. Reads
 * and writes share one column list, whose order is repeated by the indexes in read_relation_row
 * and the parameter numbers in store_relation, so the three must change together. Rows are stamped
 * with the current ARCHAEOLOGY_VERSION; find_stored_relation passes over other versions, while
 * load_relation still returns them.
 */
#include "archaeology/relation_record.hpp"

#include <fmt/format.h>

#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/transform/transform_report_json.hpp"
#include "core/clock.hpp"
#include "database/record_id.hpp"

namespace kelvoran {
namespace {

Result<std::string> text_column(const Statement& row, int column, std::string_view name) {
  // The type is checked before the value is read, because SQLite converts on access: a number
  // would come back as text and pass unnoticed.
  if (sqlite3_column_type(row.raw(), column) != SQLITE_TEXT) {
    return fail(database_error(fmt::format("artifact_relations column {} is not text", name)));
  }
  return row.column_text(column);
}

Result<std::int64_t> integer_column(const Statement& row, int column, std::string_view name) {
  // Without this check SQLite would read NULL or non-numeric text as 0, which looks like a real
  // version or time.
  if (sqlite3_column_type(row.raw(), column) != SQLITE_INTEGER) {
    return fail(database_error(fmt::format("artifact_relations column {} is not an integer", name)));
  }
  return row.column_int(column);
}

}  // namespace

const char* const RELATION_COLUMNS =
    "id, subject_id, candidate_id, relation, grade, direction, explanation, evidence, analysis_version, created_at";

Grade parse_stored_grade(std::string_view text) {
  if (text == "FACT") return Grade::FACT;
  if (text == "TEMPORAL") return Grade::TEMPORAL;
  if (text == "INFERRED") return Grade::INFERRED;
  if (text == "POSSIBLE") return Grade::POSSIBLE;
  // An unrecognised grade does not fail the row: "fact" in lower case passes text_column and ends
  // here as UNKNOWN.
  return Grade::UNKNOWN;
}

std::string_view stored_direction_text(Direction direction) {
  switch (direction) {
    case Direction::CANDIDATE_IS_EARLIER: return "CANDIDATEISEARLIER";
    case Direction::CANDIDATE_IS_LATER: return "CANDIDATEISLATER";
    case Direction::UNDETERMINED: return "UNDETERMINED";
  }
  // Reached only for a value outside the enumerators; with no default label, the compiler can warn
  // when a new one lacks a case.
  return "UNDETERMINED";
}

Result<RelationRecord> read_relation_row(const Statement& row) {
  RelationRecord r;
  KV_ASSIGN(id, text_column(row, 0, "id"));
  KV_ASSIGN(subject, text_column(row, 1, "subject_id"));
  KV_ASSIGN(candidate, text_column(row, 2, "candidate_id"));
  KV_ASSIGN(relation, text_column(row, 3, "relation"));
  KV_ASSIGN(grade, text_column(row, 4, "grade"));
  KV_ASSIGN(direction, text_column(row, 5, "direction"));
  KV_ASSIGN(explanation, text_column(row, 6, "explanation"));
  KV_ASSIGN(evidence, text_column(row, 7, "evidence"));
  KV_ASSIGN(version, integer_column(row, 8, "analysis_version"));
  KV_ASSIGN(created_at, integer_column(row, 9, "created_at"));
  r.id = std::move(id);
  r.subject_id = std::move(subject);
  r.candidate_id = std::move(candidate);
  r.relation = std::move(relation);
  r.grade = parse_stored_grade(grade);
  r.direction = std::move(direction);
  r.explanation = std::move(explanation);
  r.evidence = std::move(evidence);
  r.analysis_version = version;
  r.created_at = created_at;
  return r;
}

// The pair is ordered: a row stored for (A, B) is not found by asking for (B, A).
Result<std::optional<RelationRecord>> find_stored_relation(const DatabaseLock& db, std::string_view subject_id,
                                                           std::string_view candidate_id) {
  KV_ASSIGN(statement, db.prepare(fmt::format("SELECT {} FROM artifact_relations WHERE subject_id = ?1 AND "
                                              "candidate_id = ?2 AND analysis_version = ?3",
                                              RELATION_COLUMNS)));
  KV_TRY(statement.bind_text(1, subject_id));
  KV_TRY(statement.bind_text(2, candidate_id));
  KV_TRY(statement.bind_int(3, ARCHAEOLOGY_VERSION));
  KV_ASSIGN(has_row, statement.step());
  // No match is a success holding an empty optional, so callers must test both the result and the
  // optional inside it.
  if (!has_row) return std::optional<RelationRecord>{};
  KV_ASSIGN(record, read_relation_row(statement));
  return std::optional<RelationRecord>(std::move(record));
}

Result<std::optional<RelationRecord>> load_relation(const DatabaseLock& db, std::string_view relation_id) {
  KV_ASSIGN(statement, db.prepare(fmt::format("SELECT {} FROM artifact_relations WHERE id = ?1", RELATION_COLUMNS)));
  KV_TRY(statement.bind_text(1, relation_id));
  KV_ASSIGN(has_row, statement.step());
  if (!has_row) return std::optional<RelationRecord>{};
  KV_ASSIGN(record, read_relation_row(statement));
  return std::optional<RelationRecord>(std::move(record));
}

Status store_relation(const Database& database, const Artifact& subject, const Artifact& candidate,
                      const TransformReport& report) {
  // Returns success before touching the database, so a row stored earlier for this pair stays.
  if (!report.relation) return {};
  // Serialized before the lock is taken, so the lock is not held during that work.
  const std::string evidence = serialize_transform_report(report);
  auto db = lock_database(database);
  KV_ASSIGN(statement, db.prepare(fmt::format("INSERT OR REPLACE INTO artifact_relations ({}) VALUES (?1, ?2, ?3, ?4, "
                                              "?5, ?6, ?7, ?8, ?9, ?10)",
                                              RELATION_COLUMNS)));
  // The id is new on each write, so replacement rests on a unique key over other columns, and an
  // id kept from before stops resolving once its row is replaced.
  KV_TRY(statement.bind_text(1, new_record_id("rel")));
  KV_TRY(statement.bind_text(2, subject.id));
  KV_TRY(statement.bind_text(3, candidate.id));
  KV_TRY(statement.bind_text(4, relation_name(*report.relation)));
  KV_TRY(statement.bind_text(5, grade_name(report.grade)));
  KV_TRY(statement.bind_text(6, stored_direction_text(report.direction)));
  KV_TRY(statement.bind_text(7, report.summary));
  KV_TRY(statement.bind_text(8, evidence));
  KV_TRY(statement.bind_int(9, ARCHAEOLOGY_VERSION));
  KV_TRY(statement.bind_int(10, unix_millis()));
  KV_TRY(statement.execute());
  // Reads back through the lock already held, which also runs the new row through the column type
  // checks.
  KV_ASSIGN(stored, find_stored_relation(db, subject.id, candidate.id));
  if (!stored) return fail(internal_error("the relation vanished immediately after being written"));
  return {};
}

}  // namespace kelvoran
