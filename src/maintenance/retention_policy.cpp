/*
 * Decides which stored file versions are old enough to let go, reports what that would free, and
 * carries it out. The policy lives in one settings row. preview_retention and apply_retention both
 * turn its days into a cutoff time; the preview only counts rows, while the apply saves the
 * policy, clears `stored` on versions older than the cutoff and then runs garbage collection. The
 * newest version of a file is not released, whatever its age, and a policy of keeping everything
 * ends both paths before a cutoff is computed.
 */
#include "maintenance/retention_policy.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/clock.hpp"
#include "logging/logger.hpp"
#include "maintenance/holders.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::maintenance::retention";
constexpr std::string_view kDaysPrefix = "KEEP_DAYS:";

// The newest version of the file of the snapshot aliased `alias`: greatest created_at, then
// greatest rowid; released versions count too.
std::string newest_of(std::string_view alias) {
  return fmt::format("(SELECT s2.id FROM snapshots s2 WHERE s2.file_id = {}.file_id ORDER BY s2.created_at DESC, "
                     "s2.rowid DESC LIMIT 1)",
                     alias);
}

// ?1 is the cutoff, and the comparison is strict: a version created exactly at the cutoff stays.
// The preview's count and release_old_versions_each share this text, so they choose the same rows.
std::string releasable_condition() {
  return "s.stored = 1 AND s.created_at < ?1 AND s.id <> " + newest_of("s");
}

// True when some stored version with the same content would survive the release, because it is
// recent enough or the newest of its file. The alias must name the outer row; passing "keep" would
// make the hash comparison refer to the inner row itself.
std::string staying_version_exists(std::string_view alias) {
  return fmt::format(
      "EXISTS (SELECT 1 FROM snapshots keep WHERE keep.content_hash = {}.content_hash AND keep.stored = 1 AND "
      "(keep.created_at >= ?1 OR keep.id = {}))",
      alias, newest_of("keep"));
}

// Binds the cutoff as ?1, so the statement must use that parameter. `second` may be given only
// when the statement selects a second column. Taking the caller's lock lets several counts share
// one hold.
Result<int64_t> count_one(const DatabaseLock& lock, const std::string& sql, int64_t cutoff, int64_t* second = nullptr) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_int(1, cutoff));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("Query returned no rows"));
  if (second) *second = stmt.column_int(1);
  return stmt.column_int(0);
}

// The cast widens the product to 64 bits: 50 days are 4,320,000,000 ms, already more than 32 bits
// hold.
int64_t cutoff_of(uint32_t days, int64_t now_ms) { return now_ms - static_cast<int64_t>(days) * kMillisPerDay; }

Status save_policy(const Database& database, const RetentionPolicy& policy) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO "
                               "UPDATE SET value = excluded.value, updated_at = excluded.updated_at"));
  KV_TRY(stmt.bind_text(1, kRetentionSettingKey));
  KV_TRY(stmt.bind_text(2, retention_policy_setting_text(policy)));
  KV_TRY(stmt.bind_int(3, unix_millis()));
  KV_TRY(stmt.execute());
  return {};
}

}  // namespace

// With a cutoff of 100, a file with versions at 50, 80 and 120 loses 50 and 80; a file with only
// 50 and 80 loses 50, since 80 is its newest. Rows already released are not counted again.
Result<int64_t> release_old_versions(const Database& database, int64_t cutoff) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(transaction, Transaction::begin(lock));
  // "Not the newest of its file" asked as "a later version of the file exists" (greater
  // created_at, or the same and a greater rowid): the same rows, found by one step down the
  // file-and-time index instead of sorting each file's versions. Which version is the newest
  // does not depend on `stored`, so choosing the rows and changing them in one statement
  // releases exactly what the list of ids would.
  KV_ASSIGN(update, lock.prepare("UPDATE snapshots SET stored = 0 WHERE rowid IN (SELECT s.rowid FROM snapshots s "
                                 "WHERE s.stored = 1 AND s.created_at < ?1 AND EXISTS (SELECT 1 FROM snapshots later "
                                 "WHERE later.file_id = s.file_id AND (later.created_at > s.created_at OR "
                                 "(later.created_at = s.created_at AND later.rowid > s.rowid))))"));
  KV_TRY(update.bind_int(1, cutoff));
  KV_ASSIGN(released, update.execute());
  KV_TRY(transaction.commit());
  return released;
}

namespace detail {

// Reaches the same result in two steps: it gathers the ids first, then updates them one by one in
// the same transaction, so no row changes while the select is still running.
Result<int64_t> release_old_versions_each(const Database& database, int64_t cutoff) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(transaction, Transaction::begin(lock));
  std::vector<std::string> ids;
  {
    KV_ASSIGN(select, lock.prepare("SELECT s.id FROM snapshots s WHERE " + releasable_condition()));
    KV_TRY(select.bind_int(1, cutoff));
    while (true) {
      KV_ASSIGN(row, select.step());
      if (!row) break;
      ids.push_back(select.column_text(0));
    }
  }
  KV_ASSIGN(update, lock.prepare("UPDATE snapshots SET stored = 0 WHERE id = ?1"));
  for (const std::string& id : ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    KV_TRY(update.reset());
    KV_TRY(update.bind_text(1, id));
    KV_TRY(update.execute());
  }
  KV_TRY(transaction.commit());
  return static_cast<int64_t>(ids.size());
}

}  // namespace detail

std::string retention_policy_setting_text(const RetentionPolicy& policy) {
  if (policy.kind == RetentionPolicy::Kind::KEEP_EVERYTHING) return "KEEP_EVERYTHING";
  return fmt::format("{}{}", kDaysPrefix, policy.days);
}

// Text that doesn't parse means keep everything, so a damaged setting can't cause a release.
// "KEEP_DAYS:+030" gives 30 days; "KEEP_DAYS:", "KEEP_DAYS:0", "KEEP_DAYS: 7" and
// "KEEP_DAYS:4294967296" all keep everything.
RetentionPolicy parse_retention_setting(std::string_view text) {
  if (text.size() < kDaysPrefix.size() || !text.starts_with(kDaysPrefix)) return RetentionPolicy::keep_everything();
  std::string_view digits = text.substr(kDaysPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return RetentionPolicy::keep_everything();
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return RetentionPolicy::keep_everything();
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum can't wrap however long the text is.
    if (value > UINT32_MAX) return RetentionPolicy::keep_everything();
  }
  if (value == 0) return RetentionPolicy::keep_everything();
  return RetentionPolicy::keep_days(static_cast<uint32_t>(value));
}

Result<RetentionPolicy> load_retention_policy(const Database& database) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT value FROM settings WHERE key = ?1"));
  KV_TRY(stmt.bind_text(1, kRetentionSettingKey));
  KV_ASSIGN(row, stmt.step());
  if (!row) return RetentionPolicy::keep_everything();
  // Asked before the column is read as text, because SQLite would convert a number silently. A
  // value of another type is an error, while a missing row means keep everything.
  if (sqlite3_column_type(stmt.raw(), 0) != SQLITE_TEXT) {
    return fail(database_error("the saved retention policy is not text"));
  }
  return parse_retention_setting(stmt.column_text(0));
}

// The JSON form differs from the settings text: a plain string for keeping everything, otherwise
// an object such as {"KEEP_DAYS":30}.
void serialize_retention_policy(JsonTextWriter& out, const RetentionPolicy& policy) {
  if (policy.kind == RetentionPolicy::Kind::KEEP_EVERYTHING) {
    out.string("KEEP_EVERYTHING");
    return;
  }
  out.begin_object();
  out.member("KEEP_DAYS", static_cast<int64_t>(policy.days));
  out.end_object();
}

std::string write_retention_policy(const RetentionPolicy& policy) {
  std::string text;
  JsonTextWriter out(text);
  serialize_retention_policy(out, policy);
  return text;
}

// Zero days would put the cutoff at the present moment and release each superseded version created
// before it.
Status check_retention_policy(const RetentionPolicy& policy) {
  if (policy.kind == RetentionPolicy::Kind::KEEP_DAYS && policy.days == 0) {
    return fail(invalid("a retention must keep at least one day"));
  }
  return {};
}

Result<RetentionPreview> preview_retention(const Database& database, const RetentionPolicy& policy, int64_t now_ms) {
  KV_TRY(check_retention_policy(policy));
  RetentionPreview preview;
  preview.policy = policy;
  if (policy.kind == RetentionPolicy::Kind::KEEP_EVERYTHING) return preview;
  const int64_t cutoff = cutoff_of(policy.days, now_ms);
  preview.cutoff = cutoff;
  const std::string held = held_content_query({HolderKind::ARCHIVED_ARTIFACT, HolderKind::PRESERVATION});

  database.count_query();
  // One hold covers all four counts, so other threads using this lock can't change the rows
  // between them.
  auto lock = lock_database(database);
  KV_ASSIGN(affected, count_one(lock, "SELECT COUNT(*) FROM snapshots s WHERE " + releasable_condition(), cutoff));
  KV_ASSIGN(protected_count,
            count_one(lock,
                      "SELECT COUNT(*) FROM snapshots s WHERE s.stored = 1 AND s.created_at < ?1 AND s.id = " +
                          newest_of("s"),
                      cutoff));
  int64_t bytes = 0;
  // Counts objects that a stored version names now but no holder would name after the release. The
  // held query leaves out SNAPSHOT because the versions about to go still hold their content;
  // staying_version_exists covers those that remain. With a cutoff of 100, content named by
  // superseded versions at 50 and 80 counts once, but not if a version at 120 shares it.
  KV_ASSIGN(reclaimable,
            count_one(lock,
                      "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM ( SELECT o.content_hash, o.size FROM objects o "
                      "WHERE EXISTS (SELECT 1 FROM snapshots s WHERE s.content_hash = o.content_hash AND s.stored = "
                      "1) AND NOT " +
                          staying_version_exists("o") + " AND o.content_hash NOT IN (" + held + ") )",
                      cutoff, &bytes));
  // DISTINCT counts a content once, however many old versions name it.
  KV_ASSIGN(shared,
            count_one(lock,
                      "SELECT COUNT(*) FROM ( SELECT DISTINCT old.content_hash FROM snapshots old WHERE old.stored = 1 "
                      "AND old.created_at < ?1 AND " +
                          staying_version_exists("old") + " )",
                      cutoff));
  preview.snapshots_affected = affected;
  preview.protected_as_current = protected_count;
  preview.objects_reclaimable = reclaimable;
  preview.bytes_reclaimable = bytes;
  preview.objects_shared_and_kept = shared;
  return preview;
}

Result<RetentionResult> apply_retention(const Database& database, const ObjectStore& store,
                                        const RetentionPolicy& policy) {
  KV_TRY(check_retention_policy(policy));
  // Saved after the check, so a rejected policy is not stored, and before the release, so it
  // remains saved if a later step fails.
  KV_TRY(save_policy(database, policy));
  RetentionResult result;
  result.policy = policy;
  if (policy.kind == RetentionPolicy::Kind::KEEP_EVERYTHING) return result;

  const int64_t cutoff = cutoff_of(policy.days, unix_millis());
  KV_ASSIGN(released, release_old_versions(database, cutoff));
  result.snapshots_released = released;
  log_info(kTarget, "released stored content under the retention policy",
           {{"policy", retention_policy_setting_text(policy)}, {"released", std::to_string(released)}});

  // Has to follow the release, which only clears `stored`; until then the old versions still hold
  // their content. The release is already committed, so an error here leaves those versions
  // released.
  KV_ASSIGN(collected, run_garbage_collection(database, store, false));
  result.objects_deleted = collected.objects_deleted;
  result.bytes_freed = collected.bytes_freed;
  return result;
}

std::string write_retention_preview(const RetentionPreview& preview) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  // The key is written alone because its value may be a string or an object, which
  // serialize_retention_policy supplies next.
  out.key("policy");
  serialize_retention_policy(out, preview.policy);
  out.member("cutoff", preview.cutoff);
  out.member("snapshots_affected", preview.snapshots_affected);
  out.member("protected_as_current", preview.protected_as_current);
  out.member("objects_reclaimable", preview.objects_reclaimable);
  out.member("bytes_reclaimable", preview.bytes_reclaimable);
  out.member("objects_shared_and_kept", preview.objects_shared_and_kept);
  out.member("events_removed", preview.events_removed);
  out.end_object();
  return text;
}

std::string write_retention_result(const RetentionResult& result) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.key("policy");
  serialize_retention_policy(out, result.policy);
  out.member("snapshots_released", result.snapshots_released);
  out.member("objects_deleted", result.objects_deleted);
  out.member("bytes_freed", result.bytes_freed);
  out.end_object();
  return text;
}

}  // namespace kelvoran
