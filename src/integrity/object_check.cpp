/*
 * Tests stored objects by hashing their files again and comparing the result with the name they
 * are stored under. The file test yields a state; the ledger test adds the size the database
 * recorded and a time stamp. The serializers turn both into JSON, writing for each state just the
 * data that belongs to it.
 */
#include "integrity/object_check.hpp"

#include "core/clock.hpp"

namespace kelvoran {

std::string_view integrity_tag(IntegrityKind kind) {
  switch (kind) {
    case IntegrityKind::VERIFIED: return "VERIFIED";
    case IntegrityKind::CORRUPT: return "CORRUPT";
    case IntegrityKind::MISSING: return "MISSING";
    case IntegrityKind::UNTRACKED: return "UNTRACKED";
    case IntegrityKind::UNREADABLE: return "UNREADABLE";
    case IntegrityKind::UNVERIFIED: return "UNVERIFIED";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "UNVERIFIED";
}

IntegrityState check_object_integrity(const std::string& store_root, std::string_view hash) {
  auto path = object_path(store_root, hash);
  if (!path) return IntegrityState::unreadable(path.error().display());
  // Tested before hashing, so that an absent object is reported as MISSING and not as a read
  // failure.
  if (!stat_regular_file(*path).is_regular) return IntegrityState::missing();
  auto digest = hash_file(*path);
  if (!digest) return IntegrityState::unreadable(digest.error().display());
  if (digest->content_hash == hash) return IntegrityState::verified(digest->size);
  return IntegrityState::corrupt(std::string(hash), std::move(digest->content_hash), digest->size);
}

std::optional<int64_t> lookup_recorded_size(const Database& database, std::string_view hash) {
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  // A failed prepare, bind or step falls through to the same empty result as a missing row.
  if (auto stmt = lock.prepare("SELECT size FROM objects WHERE content_hash = ?1"); stmt && stmt->bind_text(1, hash)) {
    if (auto row = stmt->step(); row && *row) return stmt->column_int(0);
  }
  return std::nullopt;
}

Result<ObjectCheck> check_object_against_ledger(const Database& database, const ObjectStore& store,
                                                std::string_view hash) {
  ObjectCheck check;
  check.content_hash = std::string(hash);
  // The size is only reported, not compared: a row that disagrees with the file leaves the
  // integrity state as the hash decided it.
  check.recorded_size = lookup_recorded_size(database, hash);
  check.integrity = check_object_integrity(store.root(), hash);
  check.checked_at = unix_millis();
  return check;
}

Json serialize_integrity_state(const IntegrityState& state) {
  Json out = Json::object();
  out["state"] = integrity_tag(state.kind);
  switch (state.kind) {
    case IntegrityKind::VERIFIED:
      out["bytes"] = state.bytes;
      break;
    case IntegrityKind::CORRUPT:
      out["expected"] = state.expected;
      out["actual"] = state.actual;
      out["bytes"] = state.bytes;
      break;
    case IntegrityKind::UNREADABLE:
      out["reason"] = state.reason;
      break;
    case IntegrityKind::MISSING:
    case IntegrityKind::UNTRACKED:
    case IntegrityKind::UNVERIFIED:
      break;
  }
  return out;
}

Json serialize_object_check(const ObjectCheck& check) {
  Json out = Json::object();
  out["content_hash"] = check.content_hash;
  out["integrity"] = serialize_integrity_state(check.integrity);
  // The test is for presence, so a recorded size of 0 is written as 0 and not as null.
  out["recorded_size"] = check.recorded_size ? Json(*check.recorded_size) : Json(nullptr);
  out["checked_at"] = check.checked_at;
  return out;
}

}  // namespace kelvoran
