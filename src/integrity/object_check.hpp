#pragma once
// Proving that a stored object still holds the bytes its name claims.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class IntegrityKind { VERIFIED, CORRUPT, MISSING, UNTRACKED, UNREADABLE, UNVERIFIED };

// One state and the data it carries: bytes for VERIFIED and CORRUPT, expected and actual for
// CORRUPT, reason for UNREADABLE.
struct IntegrityState {
  IntegrityKind kind = IntegrityKind::UNVERIFIED;
  uint64_t bytes = 0;
  std::string expected{};
  ContentHash actual{};
  std::string reason{};

  static IntegrityState verified(uint64_t bytes) { return {IntegrityKind::VERIFIED, bytes, {}, {}, {}}; }
  static IntegrityState corrupt(std::string expected, ContentHash actual, uint64_t bytes) {
    return {IntegrityKind::CORRUPT, bytes, std::move(expected), std::move(actual), {}};
  }
  static IntegrityState missing() { return {IntegrityKind::MISSING, 0, {}, {}, {}}; }
  static IntegrityState untracked() { return {IntegrityKind::UNTRACKED, 0, {}, {}, {}}; }
  static IntegrityState unreadable(std::string reason) { return {IntegrityKind::UNREADABLE, 0, {}, {}, std::move(reason)}; }
  static IntegrityState unverified() { return {IntegrityKind::UNVERIFIED, 0, {}, {}, {}}; }
  bool operator==(const IntegrityState&) const = default;
};

struct ObjectCheck {
  std::string content_hash{};  // as passed in
  IntegrityState integrity{};
  std::optional<int64_t> recorded_size{};  // the objects row's size; none without a row
  int64_t checked_at = 0;                  // unix milliseconds, after the file test
};

std::string_view integrity_tag(IntegrityKind kind);

// Re-reads and re-hashes the object file. Never fails: an invalid hash text or a file that
// cannot be opened or read is UNREADABLE, no regular file at the address is MISSING.
IntegrityState check_object_integrity(const std::string& store_root, std::string_view hash);

// The objects row's size, counted as one query and read under one lock_database hold; none when
// there is no row or the lookup fails (the file check still tells the truth).
std::optional<int64_t> lookup_recorded_size(const Database& database, std::string_view hash);

// The objects row's size (read under lock_database, which is released before the file is read)
// plus check_object_integrity, stamped with the time.
Result<ObjectCheck> check_object_against_ledger(const Database& database, const ObjectStore& store,
                                                std::string_view hash);

// {"state": tag, ...the state's data}.
Json serialize_integrity_state(const IntegrityState& state);
// {"content_hash", "integrity", "recorded_size", "checked_at"}.
Json serialize_object_check(const ObjectCheck& check);

}  // namespace kelvoran
