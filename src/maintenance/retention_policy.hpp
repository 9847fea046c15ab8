#pragma once
// The retention policy: how long the bytes of older versions stay in the object store. It never
// removes history; it releases the stored content of old versions (stored 1 -> 0), always
// keeping the newest version of each file, and a full garbage collection follows. The policy
// is saved in the archive's settings under "retention.policy" and acts only when applied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "maintenance/garbage_collection.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class JsonTextWriter;

struct RetentionPolicy {
  enum class Kind { KEEP_EVERYTHING, KEEP_DAYS };
  Kind kind = Kind::KEEP_EVERYTHING;
  uint32_t days = 0;  // KEEP_DAYS only

  static RetentionPolicy keep_everything() { return {}; }
  static RetentionPolicy keep_days(uint32_t n) { return {Kind::KEEP_DAYS, n}; }
  bool operator==(const RetentionPolicy&) const = default;
};

inline constexpr const char* kRetentionSettingKey = "retention.policy";
inline constexpr int64_t kMillisPerDay = 86'400'000;

// "KEEP_EVERYTHING" or "KEEP_DAYS:{n}".
std::string retention_policy_setting_text(const RetentionPolicy& policy);
// Never fails: anything but "KEEP_DAYS:" and a non-zero unsigned 32-bit decimal (one optional
// "+") reads as KEEP_EVERYTHING.
RetentionPolicy parse_retention_setting(std::string_view text);
// The saved policy; KEEP_EVERYTHING when none was ever saved.
Result<RetentionPolicy> load_retention_policy(const Database& database);

// The JSON value: "KEEP_EVERYTHING" or {"KEEP_DAYS": n}.
void serialize_retention_policy(JsonTextWriter& out, const RetentionPolicy& policy);
std::string write_retention_policy(const RetentionPolicy& policy);

// Invalid "a retention must keep at least one day" for KEEP_DAYS(0), before anything is touched.
Status check_retention_policy(const RetentionPolicy& policy);

struct RetentionPreview {
  RetentionPolicy policy{};
  std::optional<int64_t> cutoff{};
  int64_t snapshots_affected = 0;
  int64_t protected_as_current = 0;
  int64_t objects_reclaimable = 0;
  int64_t bytes_reclaimable = 0;
  int64_t objects_shared_and_kept = 0;
  int64_t events_removed = 0;
};

struct RetentionResult {
  RetentionPolicy policy{};
  int64_t snapshots_released = 0;
  int64_t objects_deleted = 0;
  int64_t bytes_freed = 0;
};

// What the policy would release at `now_ms`, touching nothing: four statements in one hold.
Result<RetentionPreview> preview_retention(const Database& database, const RetentionPolicy& policy, int64_t now_ms);

// Releases, in one transaction of one hold, the content of every stored version created before
// `cutoff` except the newest version of each file: the number of versions released. One UPDATE
// over the chosen rows; any failure rolls the whole release back.
Result<int64_t> release_old_versions(const Database& database, int64_t cutoff);

namespace detail {
// The same release as a list of ids, then one UPDATE per id (prepared once) in that order: the
// plain form, kept to show the one statement releases the same rows and to measure the two.
Result<int64_t> release_old_versions_each(const Database& database, int64_t cutoff);
}  // namespace detail

// Saves the policy, releases the old versions in one transaction, then collects. A failed
// release leaves the policy saved; a failed collection leaves the release committed.
Result<RetentionResult> apply_retention(const Database& database, const ObjectStore& store,
                                        const RetentionPolicy& policy);

std::string write_retention_preview(const RetentionPreview& preview);
std::string write_retention_result(const RetentionResult& result);

}  // namespace kelvoran
