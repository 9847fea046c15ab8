/*
 * Works out how well preservation sets stand at the moment of asking, and writes sets and
 * standings as JSON. For each member it checks whether the object file is present and counts the
 * holders of the same content, leaving out the set being assessed. Small sets are counted member
 * by member, large ones in batches gathered into a map beforehand. The database is read in
 * separate lock holds during an assessment, so the figures are not one single snapshot of the
 * archive.
 */
#include "preservation/preservation_standing.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/limits.hpp"
#include "maintenance/holders.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {

std::string_view member_status_name(MemberStatus status) {
  return status == MemberStatus::SECURED ? "SECURED" : "RECORDED_BUT_UNAVAILABLE";
}

namespace {

// Above this many members, the holders of the whole set are counted a hundred members to a
// statement, one lock hold per kind and part, instead of three lock holds per member; the
// counts are the same.
constexpr size_t kCountInPartsAbove = 512;

using HolderCounts = std::unordered_map<std::string, uint64_t>;

// Holders other than the set itself, for every member hash, looked up by the members' own hashes.
Result<HolderCounts> count_other_holders(const Database& database, const PreservationSet& set) {
  HolderCounts counts;
  counts.reserve(set.members.size());
  std::vector<std::string> hashes;
  hashes.reserve(set.members.size());
  for (const PreservationMember& member : set.members) {
    // Seeds each hash with zero, so a member nobody else holds still has an entry. A hash that
    // occurs twice is queried once, which keeps its holders from being counted double.
    if (counts.emplace(member.content_hash, 0).second) hashes.push_back(member.content_hash);
  }
  const Withdrawable self{HolderKind::PRESERVATION, set.id};
  const auto count = [&](std::string_view hash, Holder&& holder) {
    // The set under assessment is itself a holder of its members; without this test each count
    // would be too high.
    if (self.names(holder)) return;
    // Rows for a hash that was not seeded are ignored instead of creating a new entry.
    const auto found = counts.find(std::string(hash));
    if (found != counts.end()) ++found->second;
  };
  for (HolderKind kind : kHolderKinds) {
    // At a hundred hashes per statement, 250 hashes are asked as 100, 100 and 50, once for each
    // holder kind. The last part is shortened so that the span stays inside the vector.
    for (size_t start = 0; start < hashes.size(); start += kHolderHashesPerStatement) {
      const std::span<const std::string> part(hashes.data() + start,
                                              std::min(kHolderHashesPerStatement, hashes.size() - start));
      KV_TRY(visit_holder_rows_of(database, kind, part, count));
    }
  }
  return counts;
}

// The per-member counterpart of count_other_holders: it loads the holders of one hash and applies
// the same exclusion, so both routes give the same meaning to the number.
Result<uint64_t> other_holders_of(const Database& database, const Withdrawable& self, const std::string& hash) {
  KV_ASSIGN(holders, load_holders(database, hash));
  uint64_t others = 0;
  for (const Holder& holder : holders) {
    if (!self.names(holder)) ++others;
  }
  return others;
}

}  // namespace

Result<ListedPreservation> assess_preservation(const Database& database, const ObjectStore& store,
                                               PreservationSet set) {
  ListedPreservation listed;
  listed.members.reserve(set.members.size());
  const Withdrawable self{HolderKind::PRESERVATION, set.id};
  std::optional<HolderCounts> walked;
  // A set of exactly 512 members still takes the member-by-member route; 513 is the first size
  // counted in parts. An empty optional afterwards tells the loop which route was taken.
  if (set.members.size() > kCountInPartsAbove) {
    KV_ASSIGN(counts, count_other_holders(database, set));
    walked = std::move(counts);
  }
  for (const PreservationMember& member : set.members) {
    // Presence is looked up in the store now. It can differ from available_at_creation, which is
    // carried along unchanged as the record of the earlier state.
    const bool present = object_file_present(store.root(), member.content_hash);
    uint64_t others = 0;
    if (walked) {
      // The lookup cannot miss, because count_other_holders seeded an entry for every member hash.
      others = walked->at(member.content_hash);
    } else {
      KV_ASSIGN(counted, other_holders_of(database, self, member.content_hash));
      others = counted;
    }
    listed.members.push_back({member.content_hash, member.position, member.available_at_creation,
                              present ? MemberStatus::SECURED : MemberStatus::RECORDED_BUT_UNAVAILABLE, others});
    // The conditional picks the counter itself, so each member raises exactly one of the two and
    // their sum equals the number of members.
    ++(present ? listed.secured : listed.unavailable);
  }
  // Moved last, because the loop above still reads the set's members.
  listed.set = std::move(set);
  return listed;
}

Result<std::vector<ListedPreservation>> list_preservations(const Database& database, const ObjectStore& store) {
  std::vector<PreservationSet> sets;
  {
    // The lock is held for reading the sets alone. The assessments below take it again for their
    // own lookups, so they have to run after this block has released it.
    database.count_query();
    auto lock = lock_database(database);
    KV_ASSIGN(loaded, list_preservation_sets(lock));
    sets = std::move(loaded);
  }
  std::vector<ListedPreservation> listed;
  listed.reserve(sets.size());
  for (PreservationSet& set : sets) {
    // One failed assessment fails the whole list; no partial result is returned.
    KV_ASSIGN(standing, assess_preservation(database, store, std::move(set)));
    listed.push_back(std::move(standing));
  }
  return listed;
}

Result<std::vector<PreservationSet>> preservations_holding(const Database& database, std::string_view content_hash) {
  KV_TRY(check_text_length("content_hash", content_hash, kIdLimitBytes));
  database.count_query();
  // One hold covers both the id lookup and the loading of each set. The result keeps the order in
  // which the ids were returned.
  auto lock = lock_database(database);
  KV_ASSIGN(ids, preservation_ids_holding(lock, content_hash));
  std::vector<PreservationSet> sets;
  for (const std::string& id : ids) {
    KV_ASSIGN(set, load_preservation_set(lock, id));
    if (set) sets.push_back(std::move(*set));  // withdrawn meanwhile: skipped
  }
  return sets;
}

// The caller opens the object beforehand and closes it afterwards; the two arrays and the counters
// are added to it as further keys.
void write_listed_preservation_members(JsonTextWriter& out, const ListedPreservation& listed) {
  out.key("set");
  write_preservation_set(out, listed.set);
  out.key("members");
  out.begin_array();
  for (const ListedMember& member : listed.members) {
    out.begin_object();
    out.member("content_hash", member.content_hash);
    out.member("position", member.position);
    out.member("available_at_creation", member.available_at_creation);
    out.member("status", member_status_name(member.status));
    out.member("other_holders", static_cast<int64_t>(member.other_holders));
    out.end_object();
  }
  out.end_array();
  out.member("secured", static_cast<int64_t>(listed.secured));
  out.member("unavailable", static_cast<int64_t>(listed.unavailable));
}

std::string serialize_listed_preservations(const std::vector<ListedPreservation>& listed) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_array();
  for (const ListedPreservation& one : listed) {
    out.begin_object();
    write_listed_preservation_members(out, one);
    out.end_object();
  }
  out.end_array();
  return text;
}

// Writes the sets as they were loaded, without member status or holder counts, so it needs neither
// the database nor the store.
std::string serialize_preservation_sets(const std::vector<PreservationSet>& sets) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_array();
  for (const PreservationSet& set : sets) write_preservation_set(out, set);
  out.end_array();
  return text;
}

}  // namespace kelvoran
