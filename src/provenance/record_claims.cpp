// The three claim kinds that are records: an anchor (a content identity), an occurrence (one
// recorded version) and a preservation (a person's decision to keep content).
#include <fmt/format.h>

#include "database/occurrences.hpp"
#include "database/record_access.hpp"
#include "preservation/records/preservation_store.hpp"
#include "provenance/claim_basis.hpp"

namespace kelvoran {
namespace {

// Limits the records listed, not the number in the headline, which comes from the list's total.
// With a total of 35 occurrences, the headline says 35 and 20 records follow.
constexpr size_t kAnchorRecordLimit = 20;

// This wording depends on what anchor_basis does, which is to grade the claim FACT and add no
// measurements. If that changes, the text has to change with it.
constexpr const char* kAnchorStatement =
    "This is a record. The SHA-256 hashes match, so it is identity rather than resemblance, and no measurement was "
    "involved. Releasing the bytes would end KELVORAN's ability to compare this content again; it would not make "
    "the recorded moments untrue.";
constexpr const char* kOccurrenceStatement =
    "This is a record of something KELVORAN observed. It stands whatever has since happened to the bytes: content "
    "that was collected was still there when it was recorded.";
// The missing grade mentioned here is real: preservation_basis leaves the field unset, and the
// reply then shows null.
constexpr const char* kPreservationStatement =
    "This is a record of a decision a person made. It carries no grade, because no measurement produced it. The "
    "evidence quoted alongside it is testimony about what the engine said at that moment, not a claim about what it "
    "would say now.";

struct EventRow {
  std::string id;
  std::string type;
  int64_t timestamp = 0;
  std::string evidence;
};

// Every event that made this version or replaced it, oldest first.
Result<std::vector<EventRow>> load_events_of_snapshot(const DatabaseLock& db, std::string_view snapshot_id) {
  // The parameter ?1 appears twice but is bound once. A match on snapshot_id finds events that
  // made the version, and one on previous_snapshot_id finds those that replaced it.
  KV_ASSIGN(stmt, db.prepare("SELECT id, event_type, timestamp, evidence FROM events "
                             "WHERE snapshot_id = ?1 OR previous_snapshot_id = ?1 ORDER BY timestamp ASC"));
  KV_TRY(stmt.bind_text(1, snapshot_id));
  std::vector<EventRow> rows;
  for (;;) {
    KV_ASSIGN(has_row, stmt.step());
    if (!has_row) break;
    // SQLite columns can hold values of any type, and its getters convert silently. These checks
    // turn a NULL or mistyped value into an error, where reading it directly could yield an empty
    // text or 0.
    KV_TRY(expect_column_type(stmt, 0, SQLITE_TEXT));
    KV_TRY(expect_column_type(stmt, 1, SQLITE_TEXT));
    KV_TRY(expect_column_type(stmt, 2, SQLITE_INTEGER));
    KV_TRY(expect_column_type(stmt, 3, SQLITE_TEXT));
    rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_int(2), stmt.column_text(3)});
  }
  return rows;
}

// Makes a record from a relation frozen with a preservation set. Its identity is put together from
// the first 12 characters of both contents, joined by "~", and its time is that of the decision,
// since that is when the quotation was taken.
ProvenanceRecord quoted_relation_record(const PreservedRelation& quoted, int64_t decided_at) {
  // The version can be absent, for instance when quote_pair met a stored number that does not fit
  // 32 bits. The sentence then says so openly instead of showing a made-up number.
  const std::string version = quoted.recorded_analysis_version
                                  ? fmt::format("archaeology version {}", *quoted.recorded_analysis_version)
                                  : std::string("archaeology version not recorded");
  return ProvenanceRecord{
      RecordKind::RELATION,
      identity_prefix(quoted.from) + "~" + identity_prefix(quoted.to),
      fmt::format("Quoted at the moment of the decision as {}: \"{}\" ({}).", grade_text(quoted.recorded_grade),
                  quoted.recorded_summary, version),
      decided_at,
  };
}

}  // namespace

// Only exactly 1 takes the singular, so zero reads "0 events".
std::string counted(uint64_t n, const char* singular, const char* plural) {
  return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

Result<ClaimBasis> anchor_basis(const ProvenanceExplainer& explainer, const std::string& content_hash) {
  // Declared outside the block so that the result outlives the lock, which is released at the
  // closing brace, before any text is formatted. The other basis functions follow the same
  // pattern.
  OccurrenceList listed;
  {
    explainer.database().count_query();
    const DatabaseLock lock = lock_database(explainer.database());
    KV_ASSIGN(found, list_content_occurrences(lock, content_hash, std::nullopt));
    listed = std::move(found);
  }
  // Content without a single occurrence counts as not recorded, so the claim fails here and no
  // input is ever hashed for it.
  if (listed.occurrences.empty()) return fail(not_found("recorded content " + identity_prefix(content_hash)));

  ClaimBasis basis;
  basis.lookups = 1;  // the count and the list are one lookup
  ProvenanceExplanation& e = basis.explanation;
  for (size_t i = 0; i < listed.occurrences.size() && i < kAnchorRecordLimit; ++i) {
    const Occurrence& o = listed.occurrences[i];
    e.records.push_back({RecordKind::SNAPSHOT, o.snapshot_id,
                         fmt::format("Recorded in {} at {}{}.", o.project_name, o.path_at_the_time,
                                     o.content_retained ? "" : " (bytes since released)"),
                         o.recorded_at});
  }
  basis.inputs.push_back({content_hash, "SUBJECT"});
  e.headline = "KELVORAN recorded this exact content at " +
               counted(static_cast<uint64_t>(listed.total), "recorded moment", "recorded moments");
  e.level = EvidenceLevel::RECORD;
  e.grade = Grade::FACT;  // an identity of SHA-256 hashes, not a resemblance
  // A fixed CURRENT with version 1, written as {"state":"CURRENT","version":1}. No running version
  // is compared, because the claim rests on equal hashes and not on an analysis.
  e.currency = Currency{CurrencyState::CURRENT, 1, 0, 0};
  e.statement = kAnchorStatement;
  return basis;
}

// Loads the snapshot first, so a failure there ends the work before the events are queried. The
// claim names a version, and the content to check is taken from that snapshot's hash.
Result<ClaimBasis> occurrence_basis(const ProvenanceExplainer& explainer, const std::string& snapshot_id) {
  SnapshotRecord snapshot;
  {
    explainer.database().count_query();
    const DatabaseLock lock = lock_database(explainer.database());
    KV_ASSIGN(found, load_snapshot(lock, snapshot_id));
    snapshot = std::move(found);
  }
  // The events are read under a second, separate lock hold, so they may include one that was
  // written after the snapshot was loaded.
  std::vector<EventRow> events;
  {
    explainer.database().count_query();
    const DatabaseLock lock = lock_database(explainer.database());
    KV_ASSIGN(found, load_events_of_snapshot(lock, snapshot_id));
    events = std::move(found);
  }

  ClaimBasis basis;
  // Has to match the number of lookups made above, since the explanation's query count starts from
  // it. Adding a lookup means raising this as well.
  basis.lookups = 2;
  ProvenanceExplanation& e = basis.explanation;
  e.records.push_back({RecordKind::SNAPSHOT, snapshot.id,
                       fmt::format("A version of this file held content {}\u2026 and was {} bytes. Bytes {}.",
                                   identity_prefix(snapshot.content_hash), snapshot.size,
                                   snapshot.stored ? "retained" : "not retained"),
                       snapshot.created_at});
  for (const auto& event : events) {
    e.records.push_back({RecordKind::EVENT, event.id,
                         fmt::format("{}, how KELVORAN knows: {}.", event.type, event.evidence), event.timestamp});
  }
  basis.inputs.push_back({snapshot.content_hash, "SUBJECT"});
  // The count covers events that replaced the version as well as those that made it. No events is
  // not an error: the headline then ends in "0 events".
  e.headline = "This content was recorded here, in " + counted(events.size(), "event", "events");
  e.level = EvidenceLevel::RECORD;
  // Nothing here came from a versioned algorithm, so there is no version to compare. The grade is
  // likewise left unset.
  e.currency = Currency{CurrencyState::NOT_VERSIONED, 0, 0, 0};
  e.statement = kOccurrenceStatement;
  return basis;
}

Result<ClaimBasis> preservation_basis(const ProvenanceExplainer& explainer, const std::string& set_id) {
  std::optional<PreservationSet> loaded;
  {
    explainer.database().count_query();
    const DatabaseLock lock = lock_database(explainer.database());
    KV_ASSIGN(found, load_preservation_set(lock, set_id));
    loaded = std::move(found);
  }
  // A failed lookup has already returned its own error by this point, so an empty optional means
  // just that no such set exists.
  if (!loaded) return fail(not_found("preservation " + set_id));
  const PreservationSet& set = *loaded;

  ClaimBasis basis;
  basis.lookups = 1;
  ProvenanceExplanation& e = basis.explanation;
  e.records.push_back({RecordKind::PRESERVATION, set.id,
                       fmt::format("The user preserved {} under \"{}\". Source: {}.",
                                   counted(set.members.size(), "content identity", "content identities"), set.label,
                                   preservation_source_name(set.source_kind)),
                       set.created_at});
  for (const auto& quoted : set.evidence) e.records.push_back(quoted_relation_record(quoted, set.created_at));
  basis.inputs.reserve(set.members.size());
  // Every member becomes an input that is read and hashed in full, so the cost grows with the set.
  // One member that does not verify is enough to make the whole claim NOT_REPRODUCIBLE.
  for (const auto& member : set.members) basis.inputs.push_back({member.content_hash, "MEMBER"});
  e.headline = "The user chose to keep \"" + set.label + "\"";
  e.level = EvidenceLevel::RECORD;
  // Compares the version stored with the set against the constant that quote_pair also stamps on
  // the relations it quotes. Once that constant changes, sets saved earlier read as SUPERSEDED,
  // while their frozen evidence stays as it was.
  e.currency = Currency::against(set.source_version, CONTINUITY_VERSION);
  e.statement = kPreservationStatement;
  return basis;
}

}  // namespace kelvoran
