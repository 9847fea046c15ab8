/*
 * Stores preservation sets in SQLite and turns them into JSON and back. insert_preservation_set
 * takes the lock itself, settles the presence of every member and then writes the set row and the
 * member rows in one transaction; the loading and deleting functions work under a lock the caller
 * already holds. Loading reads the set row first, then its members by a second query. Evidence
 * travels as JSON text in one column, so write_preserved_relation and read_relation must agree on
 * keys and grade names.
 */
#include "preservation/records/preservation_store.hpp"

#include <algorithm>
#include <array>

#include "core/json.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

// The order is a contract with read_set_row, which reads these columns by index from 0 to 6. A new
// column must be added in both places.
constexpr const char* kSetColumns = "id, label, source_kind, source_version, subject_hash, evidence, created_at";

// Inverts grade_text by trying each listed grade, so the two spellings cannot drift apart. A grade
// missing from this list would be written but not read back.
std::optional<Grade> grade_from_text(std::string_view text) {
  for (Grade grade : {Grade::FACT, Grade::TEMPORAL, Grade::INFERRED, Grade::POSSIBLE, Grade::UNKNOWN}) {
    if (grade_text(grade) == text) return grade;
  }
  return std::nullopt;
}

// Accepts whole numbers from 0 to 4294967295. A negative number, 4294967296, a fraction or a
// string gives none, which makes the caller refuse the relation.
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
  // Types are checked before any get, because reading a string out of another JSON type throws.
  if (!from.is_string() || !to.is_string() || !grade.is_string() || !summary.is_string()) return std::nullopt;
  const auto parsed_grade = grade_from_text(grade.get<std::string>());
  const auto version = version_from(at_version);
  if (!parsed_grade || !version) return std::nullopt;
  PreservedRelation relation{from.get<std::string>(), to.get<std::string>(), *parsed_grade, *version,
                             std::nullopt, summary.get<std::string>()};
  // A missing key (null pointer) and a JSON null both mean that no analysis version was recorded.
  // Any other value must be a valid version, or the whole relation is refused.
  if (analysis_version && !analysis_version->is_null()) {
    relation.recorded_analysis_version = version_from(*analysis_version);
    if (!relation.recorded_analysis_version) return std::nullopt;
  }
  return relation;
}

std::optional<PreservedRelation> read_relation(const Json& value) {
  if (value.is_array()) {
    // In the array form the position gives the meaning, so the analysis version must hold its
    // place at index 4 even when it is null.
    if (value.size() != 6) return std::nullopt;
    return relation_from(value[0], value[1], value[2], value[3], &value[4], value[5]);
  }
  if (!value.is_object()) return std::nullopt;
  // Indexing a const JSON object by an absent key is undefined, so the required keys are confirmed
  // first. Only the analysis version may be left out; extra keys are ignored.
  for (const char* key : {"from", "to", "recorded_grade", "recorded_at_version", "recorded_summary"}) {
    if (!value.contains(key)) return std::nullopt;
  }
  const Json* analysis = value.contains("recorded_analysis_version") ? &value["recorded_analysis_version"] : nullptr;
  return relation_from(value["from"], value["to"], value["recorded_grade"], value["recorded_at_version"], analysis,
                       value["recorded_summary"]);
}

// Fills everything except the members, which both callers add through load_preservation_members.
Result<PreservationSet> read_set_row(const Statement& stmt) {
  // SQLite would quietly convert a value of another type, so types are checked first, and before
  // any text is read, since a conversion can change the reported type. Column 4, the subject, is
  // not checked here because it may be null.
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
  // Any text other than CONTINUITY_PATH reads as MANUAL, not as an error.
  set.source_kind =
      stmt.column_text(2) == "CONTINUITY_PATH" ? PreservationSource::CONTINUITY_PATH : PreservationSource::MANUAL;
  set.source_version = static_cast<uint32_t>(static_cast<uint64_t>(stmt.column_int(3)));
  set.subject_hash = stmt.column_optional_text(4);
  set.evidence = parse_preserved_evidence(stmt.column_text(5));
  set.created_at = stmt.column_int(6);
  return set;
}

// The indexes of the first occurrence of each hash, ordered by hash.
std::vector<size_t> members_in_hash_order(const std::vector<MemberAvailability>& members) {
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps equal hashes in selection order, so the first occurrence leads its run
  // and is the one std::unique keeps. For hashes c, a, c, b the order becomes 1, 3, 0, 2 and then
  // 1, 3, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].content_hash < members[b].content_hash; });
  const auto repeated = std::unique(order.begin(), order.end(), [&](size_t a, size_t b) {
    return members[a].content_hash == members[b].content_hash;
  });
  order.erase(repeated, order.end());
  return order;
}

}  // namespace

// These names are stored in source_kind and compared again in read_set_row. Changing the route
// name would make rows already stored read as MANUAL.
std::string_view preservation_source_name(PreservationSource source) {
  return source == PreservationSource::CONTINUITY_PATH ? "CONTINUITY_PATH" : "MANUAL";
}

std::vector<PreservedRelation> parse_preserved_evidence(std::string_view text) {
  // With exceptions off, broken text gives a discarded value, which is not an array and so falls
  // into the empty answer below.
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<PreservedRelation> relations;
  for (const Json& element : parsed) {
    auto relation = read_relation(element);
    // One unreadable element drops the whole quotation, so a caller never gets a part of it that
    // looks complete.
    if (!relation) return {};
    relations.push_back(std::move(*relation));
  }
  return relations;
}

// An unknown id gives an empty list, not an error, so this call alone cannot tell whether the set
// exists.
Result<std::vector<PreservationMember>> load_preservation_members(const DatabaseLock& db, std::string_view set_id) {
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

Result<std::optional<PreservationSet>> load_preservation_set(const DatabaseLock& db, std::string_view id) {
  KV_ASSIGN(stmt, db.prepare(std::string("SELECT ") + kSetColumns + " FROM preservation_sets WHERE id = ?1"));
  KV_TRY(stmt.bind_text(1, id));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<PreservationSet>();
  KV_ASSIGN(set, read_set_row(stmt));
  // Uses the caller's same lock hold, so the row and its members belong to one state of the
  // database.
  KV_ASSIGN(members, load_preservation_members(db, set.id));
  set.members = std::move(members);
  return std::optional<PreservationSet>(std::move(set));
}

Result<std::vector<PreservationSet>> list_preservation_sets(const DatabaseLock& db) {
  KV_ASSIGN(stmt, db.prepare(std::string("SELECT ") + kSetColumns +
                             " FROM preservation_sets ORDER BY created_at DESC, id ASC"));
  std::vector<PreservationSet> sets;
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    KV_ASSIGN(set, read_set_row(stmt));
    sets.push_back(std::move(set));
  }
  // Members are fetched after all set rows have been read, with one query per set: ten sets take
  // eleven queries.
  for (PreservationSet& set : sets) {
    KV_ASSIGN(members, load_preservation_members(db, set.id));
    set.members = std::move(members);
  }
  return sets;
}

// The pair of set and hash is unique among the members, as the conflict clause of the insert
// requires, so the join yields each set at most once.
Result<std::vector<std::string>> preservation_ids_holding(const DatabaseLock& db, std::string_view content_hash) {
  KV_ASSIGN(stmt, db.prepare("SELECT s.id FROM preservation_sets s "
                             "JOIN preservation_members m ON m.preservation_id = s.id "
                             "WHERE m.content_hash = ?1 ORDER BY s.created_at DESC, s.id ASC"));
  KV_TRY(stmt.bind_text(1, content_hash));
  std::vector<std::string> ids;
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    ids.push_back(stmt.column_text(0));
  }
  return ids;
}

Result<WrittenMembers> insert_preservation_set(const Database& database, const PreservationDraft& draft,
                                               const std::vector<MemberAvailability>& members, PresenceProbe probe,
                                               const void* probe_context, bool all_or_nothing) {
  database.count_query();
  auto lock = lock_database(database);
  // Declared after the lock and therefore destroyed before it, so a rollback on an early return
  // still happens under the lock.
  KV_ASSIGN(transaction, Transaction::begin(lock));
  // Presence is settled for every member first, inside the transaction and the lock hold.
  WrittenMembers written;
  written.members.reserve(members.size());
  bool refused = false;
  for (const MemberAvailability& member : members) {
    // Without a probe the caller's own `present` is taken as it stands.
    const bool present = probe ? probe(probe_context, member.content_hash) : member.present;
    written.members.push_back({member.content_hash, present});
    // The loop goes on after a refusal, so the returned list covers every member and the caller
    // can name all the missing ones at once.
    refused = refused || (!present && all_or_nothing);
  }
  if (refused) return written;  // the transaction rolls back with nothing written

  // The JSON writer cannot fail, so "could not serialise preservation evidence" never arises.
  const std::string evidence = serialize_preserved_evidence(draft.evidence);
  // The set row goes in before the member rows, which refer to it by its id.
  KV_ASSIGN(set_row, lock.prepare("INSERT INTO preservation_sets "
                                  "(id, label, source_kind, source_version, subject_hash, evidence, created_at) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  KV_TRY(set_row.bind_text(1, draft.id));
  KV_TRY(set_row.bind_text(2, draft.label));
  KV_TRY(set_row.bind_text(3, preservation_source_name(draft.source)));
  // The current continuity version is stored for manual sets too, not just for routes.
  KV_TRY(set_row.bind_int(4, CONTINUITY_VERSION));
  KV_TRY(set_row.bind_optional_text(5, draft.subject_hash));
  KV_TRY(set_row.bind_text(6, evidence));
  KV_TRY(set_row.bind_int(7, draft.created_at));
  KV_TRY(set_row.execute());

  KV_ASSIGN(member_row, lock.prepare("INSERT INTO preservation_members "
                                     "(preservation_id, content_hash, available_at_creation, position) "
                                     "VALUES (?1, ?2, ?3, ?4) "
                                     "ON CONFLICT(preservation_id, content_hash) DO NOTHING"));
  // A member's position is its index in the selection. The rows go in content-hash order, so
  // both member indexes grow at their ends instead of at a random page per row (a large set
  // otherwise spills the page cache); a repeated hash keeps its first occurrence's position.
  for (size_t index : members_in_hash_order(written.members)) {
    const MemberAvailability& member = written.members[index];
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes before the binds in every round.
    KV_TRY(member_row.reset());
    KV_TRY(member_row.bind_text(1, draft.id));
    KV_TRY(member_row.bind_text(2, member.content_hash));
    KV_TRY(member_row.bind_int(3, member.present ? 1 : 0));
    // `index` is the place in the selection, not the round of this loop. For c, a, c, b the rows
    // are a at 1, b at 3 and c at 0; position 2 stays unused, so positions can have gaps.
    KV_TRY(member_row.bind_int(4, static_cast<int64_t>(index)));
    KV_TRY(member_row.execute());
  }
  KV_TRY(transaction.commit());
  // Set only after the commit has succeeded; a failed step above returns an error instead of a
  // result.
  written.written = true;
  return written;
}

// The keys must stay those that read_relation asks for. Renaming a required one would make
// evidence already stored read as empty.
void write_preserved_relation(JsonTextWriter& out, const PreservedRelation& relation) {
  out.begin_object();
  out.member("from", relation.from);
  out.member("to", relation.to);
  out.member("recorded_grade", grade_text(relation.recorded_grade));
  out.member("recorded_at_version", static_cast<int64_t>(relation.recorded_at_version));
  out.key("recorded_analysis_version");
  // An absent version is written as an explicit null, which relation_from reads back as absent.
  if (relation.recorded_analysis_version) {
    out.integer(*relation.recorded_analysis_version);
  } else {
    out.null();
  }
  out.member("recorded_summary", relation.recorded_summary);
  out.end_object();
}

// No relations give "[]", which parses back to an empty list.
std::string serialize_preserved_evidence(const std::vector<PreservedRelation>& evidence) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_array();
  for (const PreservedRelation& relation : evidence) write_preserved_relation(out, relation);
  out.end_array();
  return text;
}

void write_preservation_set(JsonTextWriter& out, const PreservationSet& set) {
  out.begin_object();
  out.member("id", set.id);
  out.member("label", set.label);
  out.member("source_kind", preservation_source_name(set.source_kind));
  out.member("source_version", static_cast<int64_t>(set.source_version));
  out.member("subject_hash", set.subject_hash);
  // The evidence is nested here as a real JSON array, not as the text held in the column.
  out.key("evidence");
  out.begin_array();
  for (const PreservedRelation& relation : set.evidence) write_preserved_relation(out, relation);
  out.end_array();
  out.key("members");
  out.begin_array();
  // Members are written in the order of the vector; a set loaded from the database has them by
  // position.
  for (const PreservationMember& member : set.members) {
    out.begin_object();
    out.member("content_hash", member.content_hash);
    out.member("available_at_creation", member.available_at_creation);
    out.member("position", member.position);
    out.end_object();
  }
  out.end_array();
  out.member("created_at", set.created_at);
  out.end_object();
}

std::string serialize_preservation_set(const PreservationSet& set) {
  std::string text;
  JsonTextWriter out(text);
  write_preservation_set(out, set);
  return text;
}

// An unknown id changes no rows and gives false, not an error. SQLite runs the cascade to the
// members only on a connection with foreign keys switched on.
Result<bool> delete_preservation_set(const DatabaseLock& db, std::string_view id) {
  KV_ASSIGN(stmt, db.prepare("DELETE FROM preservation_sets WHERE id = ?1"));
  KV_TRY(stmt.bind_text(1, id));
  KV_ASSIGN(changed, stmt.execute());
  return changed > 0;
}

}  // namespace kelvoran
