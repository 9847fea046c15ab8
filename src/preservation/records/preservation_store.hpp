#pragma once
// The stored record of the user's decisions to keep content: one preservation_sets row per
// decision, one preservation_members row per content kept. A set is written once with all its
// members and afterwards only deleted whole; its evidence is a frozen quotation of that moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "continuity/continuity_version.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "replay/relationships.hpp"

namespace kelvoran {

class JsonTextWriter;

enum class PreservationSource { MANUAL, CONTINUITY_PATH };
std::string_view preservation_source_name(PreservationSource source);

// One quoted relationship between two contents of a selection, as graded when the user chose.
struct PreservedRelation {
  std::string from{};
  std::string to{};
  Grade recorded_grade = Grade::UNKNOWN;
  uint32_t recorded_at_version = 0;
  std::optional<uint32_t> recorded_analysis_version{};
  std::string recorded_summary{};
  bool operator==(const PreservedRelation&) const = default;
};

struct PreservationMember {
  std::string content_hash{};
  bool available_at_creation = false;
  int64_t position = 0;
  bool operator==(const PreservationMember&) const = default;
};

struct PreservationSet {
  std::string id{};
  std::string label{};
  PreservationSource source_kind = PreservationSource::MANUAL;
  uint32_t source_version = 0;
  std::optional<std::string> subject_hash{};
  std::vector<PreservedRelation> evidence{};
  std::vector<PreservationMember> members{};  // position ascending, then content hash
  int64_t created_at = 0;
};

// The evidence column read back: a JSON array of relation objects (or six-value arrays); text
// that does not parse reads as no evidence, so a damaged quotation never hides the decision.
std::vector<PreservedRelation> parse_preserved_evidence(std::string_view text);

// The set with its members, or none when no row has the id. The caller holds the lock.
Result<std::optional<PreservationSet>> load_preservation_set(const DatabaseLock& db, std::string_view id);
Result<std::vector<PreservationMember>> load_preservation_members(const DatabaseLock& db, std::string_view set_id);
// Every set, newest first (created_at descending, then id), each with its members.
Result<std::vector<PreservationSet>> list_preservation_sets(const DatabaseLock& db);
// The ids of the sets with a member of this hash, in the same order.
Result<std::vector<std::string>> preservation_ids_holding(const DatabaseLock& db, std::string_view content_hash);
// Deletes the set (its members go by the cascade); false when no set had the id.
Result<bool> delete_preservation_set(const DatabaseLock& db, std::string_view id);

// One member to write: its hash and whether its object file was present at the decision.
struct MemberAvailability {
  std::string content_hash{};
  bool present = false;
};

// What insert_preservation_set writes as the set row.
struct PreservationDraft {
  std::string id{};
  std::string label{};
  PreservationSource source = PreservationSource::MANUAL;
  std::optional<std::string> subject_hash{};
  std::vector<PreservedRelation> evidence{};
  int64_t created_at = 0;
};

// Tells insert_preservation_set whether each member's bytes are there. It is asked inside the
// writing transaction, under the lock, so no collection can remove a member's bytes between the
// answer and the commit (a collection re-checks "held" and unlinks within one lock hold).
using PresenceProbe = bool (*)(const void* context, std::string_view content_hash);

// Writes the set and every member in one transaction under one lock hold. A repeated hash is
// ignored (its first occurrence keeps its position; the index still advances). Every member is
// looked at before the first row is written; the rows then go in hash order. With a probe,
// each member's availability is the probe's answer inside the transaction and the given
// `present` is only the caller's earlier look; the members as written are returned. When
// `all_or_nothing` is set and the probe finds a member absent, nothing is written (written is
// false) and the list holds every member as the probe saw it (the caller answers INCOMPLETE).
// The evidence is written by JsonTextWriter, which cannot fail, so the "could not serialise"
// failure never arises.
struct WrittenMembers {
  std::vector<MemberAvailability> members{};
  bool written = false;
};
Result<WrittenMembers> insert_preservation_set(const Database& database, const PreservationDraft& draft,
                                               const std::vector<MemberAvailability>& members,
                                               PresenceProbe probe = nullptr, const void* probe_context = nullptr,
                                               bool all_or_nothing = false);

// The stored JSON forms: evidence column text is the relation array written without whitespace.
void write_preserved_relation(JsonTextWriter& out, const PreservedRelation& relation);
void write_preservation_set(JsonTextWriter& out, const PreservationSet& set);
std::string serialize_preserved_evidence(const std::vector<PreservedRelation>& evidence);
std::string serialize_preservation_set(const PreservationSet& set);

}  // namespace kelvoran
