#pragma once
// The present standing of preservation sets: whether each member's bytes are in the store now
// and how many other holders keep the same content. Never stored; computed on every asking.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "preservation/records/preservation_store.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class JsonTextWriter;

enum class MemberStatus { SECURED, RECORDED_BUT_UNAVAILABLE };
std::string_view member_status_name(MemberStatus status);

struct ListedMember {
  std::string content_hash{};
  int64_t position = 0;
  bool available_at_creation = false;
  MemberStatus status = MemberStatus::RECORDED_BUT_UNAVAILABLE;
  uint64_t other_holders = 0;  // holders of the content other than this set
  bool operator==(const ListedMember&) const = default;
};

struct ListedPreservation {
  PreservationSet set{};
  std::vector<ListedMember> members{};
  uint64_t secured = 0;
  uint64_t unavailable = 0;
};

// One holder lookup per member (each takes the lock for its own queries); a large set is looked
// up by its own hashes a hundred to a statement, one lock hold each. The first failed lookup
// ends the assessment.
Result<ListedPreservation> assess_preservation(const Database& database, const ObjectStore& store,
                                               PreservationSet set);

// Every set, newest first, with its standing. The sets are read in one lock hold and assessed
// outside it.
Result<std::vector<ListedPreservation>> list_preservations(const Database& database, const ObjectStore& store);

// The sets that keep one content identity, in their stored form, newest first. The text is
// only length-checked: a text that is not a hash matches nothing.
Result<std::vector<PreservationSet>> preservations_holding(const Database& database, std::string_view content_hash);

// The keys of a ListedPreservation ("set", "members", "secured", "unavailable") written into an
// object already open, so the preserving answer can put its "kind" first.
void write_listed_preservation_members(JsonTextWriter& out, const ListedPreservation& listed);
std::string serialize_listed_preservations(const std::vector<ListedPreservation>& listed);
std::string serialize_preservation_sets(const std::vector<PreservationSet>& sets);

}  // namespace kelvoran
