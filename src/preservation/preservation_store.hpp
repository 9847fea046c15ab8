#pragma once
// The stored record of the user's decisions to keep content: one preservation_sets row per
// decision, one preservation_members row per content kept. A set is written once with all its
// members and afterwards only deleted whole; its evidence is a frozen quotation of that moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "replay/relationships.hpp"

namespace kelvoran {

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
// Deletes the set (its members go by the cascade); false when no set had the id.
Result<bool> delete_preservation_set(const DatabaseLock& db, std::string_view id);

}  // namespace kelvoran
