#include "maintenance/store_audit.hpp"

#include <algorithm>
#include <limits>
#include <filesystem>
#include <future>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/json_text_writer.hpp"
#include "maintenance/holders.hpp"
#include "maintenance/identity_keys.hpp"
#include "maintenance/untracked_sweep_rule.hpp"
#include "store/content_key.hpp"

namespace kelvoran {
namespace {

struct ObjectRow {
  int64_t ref_count = 0;
  int64_t snapshot_rows = 0;
  bool stored = true;
  int64_t size = 0;
};

struct KeyedRow {
  ContentKey key;
  ObjectRow row;
  bool operator<(const KeyedRow& other) const { return key < other.key; }
};

struct ObjectRows {
  std::vector<KeyedRow> keyed;                            // sorted by key
  std::vector<std::pair<std::string, ObjectRow>> odd{};  // rows whose identity is not a ContentHash

  const ObjectRow* find(const ContentKey& key) const {
    const auto at = std::lower_bound(keyed.begin(), keyed.end(), KeyedRow{key, {}});
    return at != keyed.end() && at->key == key ? &at->row : nullptr;
  }
};

// Every objects row with the number of snapshot rows naming its content. The two statements
// share one lock hold, so the counts belong to the rows read.
Result<ObjectRows> load_object_rows(const Database& database) {
  database.count_query();
  auto lock = lock_database(database);
  // Counted in one pass over the content-hash index instead of one look-up per objects row.
  KV_ASSIGN(counts, count_snapshot_rows(lock));
  ObjectRows rows;
  KV_ASSIGN(stmt, lock.prepare("SELECT content_hash, ref_count, stored, size FROM objects"));
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    const std::string_view hash = stmt.column_text_view(0);
    ObjectRow object{stmt.column_int(1), 0, stmt.column_int(2) != 0, stmt.column_int(3)};
    if (const auto key = content_key(hash)) {
      object.snapshot_rows = counts.of(*key);
      rows.keyed.push_back(KeyedRow{*key, object});
    } else {
      std::string text(hash);
      object.snapshot_rows = counts.of_text(text);
      rows.odd.emplace_back(std::move(text), object);
    }
  }
  std::sort(rows.keyed.begin(), rows.keyed.end());
  return rows;
}

// The stored files by key, sorted. The walk names each file once, and only by a ContentHash.
using FileSizes = std::vector<std::pair<ContentKey, int64_t>>;

FileSizes file_sizes_of(const std::vector<StoredObjectEntry>& walk) {
  FileSizes files;
  files.reserve(walk.size());
  for (const StoredObjectEntry& entry : walk) {
    if (const auto key = content_key(entry.content_hash)) files.emplace_back(*key, static_cast<int64_t>(entry.size));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What the audit reads from the database: the held set, then the objects rows.
struct RecordedSide {
  IdentitySet held;
  ObjectRows rows;
};

Result<RecordedSide> load_recorded_side(const Database& database) {
  KV_ASSIGN(held, load_held_identities(database));
  KV_ASSIGN(rows, load_object_rows(database));
  return RecordedSide{std::move(held), std::move(rows)};
}

// What the memory report learns beside the audit from the same pass over the files.
struct OrphanFile {
  ContentKey key;
  int64_t bytes = 0;
  bool held = false;  // a holder names its content
};
struct ReportTally {
  int64_t size_mismatches = 0;  // files whose size differs from their recorded one
  std::vector<OrphanFile> orphans{};
};

// The audit of the stored files against the recorded side; `extra`, when given, gathers what the
// memory report adds from the same objects rows.
StoreAudit tally_audit(const FileSizes& files, const RecordedSide& recorded, ReportTally* extra = nullptr) {
  const IdentitySet& held = recorded.held;
  const ObjectRows& rows = recorded.rows;
  StoreAudit audit;
  for (const auto& [key, bytes] : files) {
    const ObjectRow* row = rows.find(key);
    if (!row) {
      audit.orphaned_files += 1;
      audit.orphaned_bytes += bytes;
      if (extra) extra->orphans.push_back(OrphanFile{key, bytes, held.contains(key)});
      continue;
    }
    if (extra && row->size != bytes) extra->size_mismatches += 1;
    if (held.contains(key)) {
      audit.referenced_objects += 1;
      audit.referenced_bytes += bytes;
    } else {
      audit.unreferenced_objects += 1;
      audit.unreferenced_bytes += bytes;
    }
  }
  const auto has_file = [&](const ContentKey& key) {
    const auto at = std::lower_bound(files.begin(), files.end(),
                                     std::pair<ContentKey, int64_t>{key, std::numeric_limits<int64_t>::min()});
    return at != files.end() && at->first == key;
  };
  for (const KeyedRow& keyed : rows.keyed) {
    const ObjectRow& row = keyed.row;
    const bool let_go = !row.stored && !held.contains(keyed.key);
    if (!has_file(keyed.key) && !let_go) audit.missing_objects += 1;
    if (row.ref_count != row.snapshot_rows) audit.ledger_drift += 1;
  }
  for (const auto& [text, row] : rows.odd) {
    const bool let_go = !row.stored && !held.contains_text(text);
    if (!let_go) audit.missing_objects += 1;
    if (row.ref_count != row.snapshot_rows) audit.ledger_drift += 1;
  }
  return audit;
}

// The report's walk, with its files keyed, on a thread of its own while the statements run; where
// no thread can be started it runs when its result is asked for. A statement failure returns
// early: the future's destructor then waits for the walk.
struct KeyedWalk {
  StoreMeasure measure;
  FileSizes files;
};

std::future<KeyedWalk> walk_store_alongside(const std::string& objects_root) {
  auto walk = [objects_root] {
    StoreWalk made = walk_object_store(objects_root);
    return KeyedWalk{made.measure, file_sizes_of(made.objects)};
  };
  try {
    return std::async(std::launch::async, walk);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, walk);
  }
}

Result<std::pair<int64_t, int64_t>> stored_version_totals(const Database& database) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT COALESCE(SUM(size), 0), COUNT(*) FROM snapshots WHERE stored = 1"));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("Query returned no rows"));
  return std::pair<int64_t, int64_t>{stmt.column_int(0), stmt.column_int(1)};
}

// The orphaned files a sweep would remove now, and their bytes: those the storage ledger counts
// as collectible untracked files.
int64_t collectible_orphan_bytes(const ReportTally& tally, const std::string& objects_root, int64_t now_ms) {
  int64_t bytes = 0;
  for (const OrphanFile& orphan : tally.orphans) {
    if (sweep_would_remove_untracked(objects_root, content_hash_text(orphan.key), orphan.held, now_ms))
      bytes += orphan.bytes;
  }
  return bytes;
}

}  // namespace

Result<StoreAudit> build_store_audit(const Database& database, const std::string& objects_root) {
  const FileSizes files = file_sizes_of(list_stored_objects(objects_root));
  KV_ASSIGN(recorded, load_recorded_side(database));
  return tally_audit(files, recorded);
}

Result<MemoryReport> build_memory_report(const Database& database, const ArchivePaths& paths, int64_t now_ms) {
  MemoryReport report;
  report.data_dir = paths.data_dir;
  // One walk of the store gives the measure, the audit's stored files and the size comparison;
  // it runs while the statements read the recorded side. Like the walk and statements taken in
  // turn, the figures are a snapshot of a moving archive, not a consistent cut.
  std::future<KeyedWalk> walking = walk_store_alongside(paths.objects);
  KV_ASSIGN(recorded, load_recorded_side(database));
  KV_ASSIGN(totals, stored_version_totals(database));
  KV_ASSIGN(policy, load_retention_policy(database));
  const KeyedWalk walk = walking.get();
  report.object_count = static_cast<int64_t>(walk.measure.count);
  report.unique_bytes = static_cast<int64_t>(walk.measure.bytes);
  ReportTally tally;
  const StoreAudit audit = tally_audit(walk.files, recorded, &tally);
  report.size_metadata_mismatches = tally.size_mismatches;
  // What a sweep would free, by the ledger's rule: every unheld recorded file, and the untracked
  // files it would remove (not the young ones, which may be captures in progress, nor held ones).
  report.reclaimable_bytes = audit.unreferenced_bytes + collectible_orphan_bytes(tally, paths.objects, now_ms);
  report.logical_bytes = totals.first;
  report.snapshot_count = totals.second;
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
