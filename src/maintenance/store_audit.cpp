#include "maintenance/store_audit.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "maintenance/holders.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

struct ObjectRow {
  int64_t ref_count = 0;
  int64_t snapshot_rows = 0;
  bool stored = true;
  int64_t size = 0;
};

Result<std::unordered_map<std::string, ObjectRow>> load_object_rows(const Database& database) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT o.content_hash, o.ref_count, (SELECT COUNT(*) FROM snapshots s WHERE "
                               "s.content_hash = o.content_hash), o.stored, o.size FROM objects o"));
  std::unordered_map<std::string, ObjectRow> rows;
  rows.reserve(4096);
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    rows.emplace(stmt.column_text(0),
                 ObjectRow{stmt.column_int(1), stmt.column_int(2), stmt.column_int(3) != 0, stmt.column_int(4)});
  }
  return rows;
}

// The audit over a walk already made; `size_mismatches`, when given, also counts the files whose
// size differs from their recorded one (from the same read of the objects rows).
Result<StoreAudit> audit_walk(const Database& database, const std::vector<StoredObjectEntry>& walk,
                              int64_t* size_mismatches = nullptr) {
  std::unordered_map<std::string, uint64_t> files;
  files.reserve(walk.size());
  for (const StoredObjectEntry& entry : walk) files.emplace(entry.content_hash, entry.size);
  KV_ASSIGN(held, load_held_hashes(database));
  KV_ASSIGN(rows, load_object_rows(database));

  StoreAudit audit;
  if (size_mismatches) {
    for (const StoredObjectEntry& entry : walk) {
      const auto recorded = rows.find(entry.content_hash);
      if (recorded != rows.end() && recorded->second.size != static_cast<int64_t>(entry.size)) *size_mismatches += 1;
    }
  }
  for (const auto& [hash, size] : files) {
    const auto bytes = static_cast<int64_t>(size);
    if (!rows.contains(hash)) {
      audit.orphaned_files += 1;
      audit.orphaned_bytes += bytes;
    } else if (held.contains(hash)) {
      audit.referenced_objects += 1;
      audit.referenced_bytes += bytes;
    } else {
      audit.unreferenced_objects += 1;
      audit.unreferenced_bytes += bytes;
    }
  }
  for (const auto& [hash, row] : rows) {
    const bool let_go = !row.stored && !held.contains(hash);
    if (!files.contains(hash) && !let_go) audit.missing_objects += 1;
    if (row.ref_count != row.snapshot_rows) audit.ledger_drift += 1;
  }
  return audit;
}

Result<std::pair<int64_t, int64_t>> stored_version_totals(const Database& database) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM snapshots WHERE stored = 1"));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("Query returned no rows"));
  return std::pair<int64_t, int64_t>{stmt.column_int(0), stmt.column_int(1)};
}

}  // namespace

Result<StoreAudit> build_store_audit(const Database& database, const std::string& objects_root) {
  return audit_walk(database, list_stored_objects(objects_root));
}

Result<MemoryReport> build_memory_report(const Database& database, const ArchivePaths& paths) {
  MemoryReport report;
  report.data_dir = paths.data_dir;
  const StoreMeasure measure = measure_object_store(paths.objects);
  report.object_count = static_cast<int64_t>(measure.count);
  report.unique_bytes = static_cast<int64_t>(measure.bytes);
  // One walk serves the audit and the size comparison.
  const std::vector<StoredObjectEntry> walk = list_stored_objects(paths.objects);
  KV_ASSIGN(audit, audit_walk(database, walk, &report.size_metadata_mismatches));
  report.reclaimable_bytes = audit.unreferenced_bytes + audit.orphaned_bytes;
  KV_ASSIGN(totals, stored_version_totals(database));
  report.logical_bytes = totals.first;
  report.snapshot_count = totals.second;
  KV_ASSIGN(policy, load_retention_policy(database));
  report.policy = policy;
  report.database_bytes = static_cast<int64_t>(database_bytes_on_disk(paths.database));
  report.thumbnail_bytes = directory_bytes(paths.thumbnails);
  report.diff_bytes = directory_bytes(paths.diffs);
  report.deduplicated_bytes = std::max<int64_t>(0, report.logical_bytes - report.unique_bytes);
  return report;
}

int64_t directory_bytes(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int64_t total = 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += static_cast<int64_t>(size);
  }
  return total;
}

std::string write_store_audit(const StoreAudit& audit) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member("referenced_objects", audit.referenced_objects);
  out.member("referenced_bytes", audit.referenced_bytes);
  out.member("unreferenced_objects", audit.unreferenced_objects);
  out.member("unreferenced_bytes", audit.unreferenced_bytes);
  out.member("orphaned_files", audit.orphaned_files);
  out.member("orphaned_bytes", audit.orphaned_bytes);
  out.member("missing_objects", audit.missing_objects);
  out.member("ledger_drift", audit.ledger_drift);
  out.end_object();
  return text;
}

std::string write_memory_report(const MemoryReport& report) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member("data_dir", report.data_dir);
  out.member("database_bytes", report.database_bytes);
  out.member("logical_bytes", report.logical_bytes);
  out.member("unique_bytes", report.unique_bytes);
  out.member("deduplicated_bytes", report.deduplicated_bytes);
  out.member("object_count", report.object_count);
  out.member("snapshot_count", report.snapshot_count);
  out.member("thumbnail_bytes", report.thumbnail_bytes);
  out.member("diff_bytes", report.diff_bytes);
  out.member("reclaimable_bytes", report.reclaimable_bytes);
  out.member("size_metadata_mismatches", report.size_metadata_mismatches);
  out.key("policy");
  serialize_retention_policy(out, report.policy);
  out.end_object();
  return text;
}

}  // namespace kelvoran
