/*
 * Reads and deletes preservation sets through a database lock the caller already holds. A set is
 * put together from its own row, the relations decoded from that row's evidence text, and a second
 * query for its members. Wrong column types in the row are reported as errors, while evidence that
 * cannot be decoded gives an empty list and leaves the set readable. A missing set is a normal
 * answer, not an error.
 */
#include "preservation/preservation_store.hpp"

#include <array>

#include "core/json.hpp"

namespace kelvoran {
namespace {

// read_set_row addresses these columns by index, so a change of order here has to be repeated
// there.
constexpr const char* kSetColumns = "id, label, source_kind, source_version, subject_hash, evidence, created_at";

// Compares against grade_text for each grade instead of keeping a second table of names; an
// unknown text gives nullopt.
std::optional<Grade> grade_from_text(std::string_view text) {
  for (Grade grade : {Grade::FACT, Grade::TEMPORAL, Grade::INFERRED, Grade::POSSIBLE, Grade::UNKNOWN}) {
    if (grade_text(grade) == text) return grade;
  }
  return std::nullopt;
}

// Accepts whole numbers that fit 32 bits: 4294967295 passes, while 4294967296, -1 and 3.0 are
// refused. The sign is tested before the unsigned read, where a negative number would turn into a
// huge one.
std::optional<uint32_t> version_from(const Json& value) {
  if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
  if (value.is_number_integer() && value.get<int64_t>() < 0) return std::nullopt;
  const uint64_t v = value.get<uint64_t>();
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The six values in field order; the analysis version may be null.
std::optional<PreservedRelation> relation_from(const Json& from, const Json& to, const Json& grade,
                                               const Json& at_version, const Json* analysis_version,
                                               const Json& summary) {
  if (!from.is_string() || !to.is_string() || !grade.is_string() || !summary.is_string()) return std::nullopt;
  const auto parsed_grade = grade_from_text(grade.get<std::string>());
  const auto version = version_from(at_version);
  if (!parsed_grade || !version) return std::nullopt;
  PreservedRelation relation{from.get<std::string>(), to.get<std::string>(), *parsed_grade, *version,
                             std::nullopt, summary.get<std::string>()};
  // A missing analysis version and a null one mean the same and leave the field empty. A value
  // that is present but not a valid version rejects the relation, so a damaged number is not
  // mistaken for an absent one.
  if (analysis_version && !analysis_version->is_null()) {
    relation.recorded_analysis_version = version_from(*analysis_version);
    if (!relation.recorded_analysis_version) return std::nullopt;
  }
  return relation;
}

// Takes a relation in either of two shapes: an array of exactly six values in field order, or an
// object with named keys. Both end in relation_from, so the same checks apply to each.
std::optional<PreservedRelation> read_relation(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 6) return std::nullopt;
    return relation_from(value[0], value[1], value[2], value[3], &value[4], value[5]);
  }
  if (!value.is_object()) return std::nullopt;
  // The keys are checked first because reading a missing key from a const Json object is
  // undefined. The analysis version is left out of this list, as it may be absent.
  for (const char* key : {"from", "to", "recorded_grade", "recorded_at_version", "recorded_summary"}) {
    if (!value.contains(key)) return std::nullopt;
  }
  const Json* analysis = value.contains("recorded_analysis_version") ? &value["recorded_analysis_version"] : nullptr;
  return relation_from(value["from"], value["to"], value["recorded_grade"], value["recorded_at_version"], analysis,
                       value["recorded_summary"]);
}

// The types are tested before any column is read, because SQLite would silently convert a wrong
// type, and the reported type is undefined after such a conversion. Column 4, the subject hash, is
// not tested since it may be NULL.
Result<PreservationSet> read_set_row(const Statement& stmt) {
  for (int column : {0, 1, 2, 5}) {
    if (sqlite3_column_type(stmt.raw(), column) != SQLITE_TEXT) {
      return fail(database_error("Invalid column type at index: " + std::to_string(column)));
    }
  }
  for (int column : {3, 6}) {
    if (sqlite3_column_type(stmt.raw(), column) != SQLITE_INTEGER) {
      return fail(database_error("Invalid column type at index: " + std::to_string(column)));
    }
  }
  PreservationSet set;
  set.id = stmt.column_text(0);
  set.label = stmt.column_text(1);
  // Any text other than CONTINUITY_PATH is read as MANUAL.
  set.source_kind =
      stmt.column_text(2) == "CONTINUITY_PATH" ? PreservationSource::CONTINUITY_PATH : PreservationSource::MANUAL;
  set.source_version = static_cast<uint32_t>(static_cast<uint64_t>(stmt.column_int(3)));
  set.subject_hash = stmt.column_optional_text(4);
  set.evidence = parse_preserved_evidence(stmt.column_text(5));
  set.created_at = stmt.column_int(6);
  return set;
}

}  // namespace

std::string_view preservation_source_name(PreservationSource source) {
  return source == PreservationSource::CONTINUITY_PATH ? "CONTINUITY_PATH" : "MANUAL";
}

// Decoding is all or nothing: with three elements of which the second is malformed, the result is
// empty, not the two good ones. An empty result can therefore also come from an empty array or
// from text that is not JSON.
std::vector<PreservedRelation> parse_preserved_evidence(std::string_view text) {
  // With exceptions off, a parse error yields a discarded value, which is not an array and so
  // leaves by the next line.
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<PreservedRelation> relations;
  for (const Json& element : parsed) {
    auto relation = read_relation(element);
    if (!relation) return {};
    relations.push_back(std::move(*relation));
  }
  return relations;
}

Result<std::vector<PreservationMember>> load_preservation_members(const DatabaseLock& db, std::string_view set_id) {
  // The hash breaks ties between equal positions, so repeated reads list the members in the same
  // order.
  KV_ASSIGN(stmt, db.prepare("SELECT content_hash, available_at_creation, position FROM preservation_members "
                             "WHERE preservation_id = ?1 ORDER BY position ASC, content_hash ASC"));
  KV_TRY(stmt.bind_text(1, set_id));
  std::vector<PreservationMember> members;
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    members.push_back({stmt.column_text(0), stmt.column_int(1) != 0, stmt.column_int(2)});
  }
  return members;
}

// The outer Result carries database failures and the inner optional tells whether the id exists. A
// failure while loading the members fails the whole call, so no set is returned with a partial
// member list.
Result<std::optional<PreservationSet>> load_preservation_set(const DatabaseLock& db, std::string_view id) {
  KV_ASSIGN(stmt, db.prepare(std::string("SELECT ") + kSetColumns + " FROM preservation_sets WHERE id = ?1"));
  KV_TRY(stmt.bind_text(1, id));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<PreservationSet>();
  KV_ASSIGN(set, read_set_row(stmt));
  KV_ASSIGN(members, load_preservation_members(db, set.id));
  set.members = std::move(members);
  return std::optional<PreservationSet>(std::move(set));
}

// The number of changed rows tells whether the id existed: deleting the same set twice gives true,
// then false.
Result<bool> delete_preservation_set(const DatabaseLock& db, std::string_view id) {
  KV_ASSIGN(stmt, db.prepare("DELETE FROM preservation_sets WHERE id = ?1"));
  KV_TRY(stmt.bind_text(1, id));
  KV_ASSIGN(changed, stmt.execute());
  return changed > 0;
}

}  // namespace kelvoran
