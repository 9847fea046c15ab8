#pragma once
// The store audit and the memory report: read-only measures of the archive taken from the disk
// and the database. Object sizes are measured on disk; the size and ref_count columns of
// objects are only compared with it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_paths.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "maintenance/retention_policy.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

struct StoreAudit {
  int64_t referenced_objects = 0;
  int64_t referenced_bytes = 0;
  int64_t unreferenced_objects = 0;
  int64_t unreferenced_bytes = 0;
  int64_t orphaned_files = 0;
  int64_t orphaned_bytes = 0;
  // Rows whose content has no file. Content a collection let go of on purpose (its row marked
  // not stored, nothing holding it) is not missing.
  int64_t missing_objects = 0;
  int64_t ledger_drift = 0;
};

Result<StoreAudit> build_store_audit(const Database& database, const std::string& objects_root);

struct MemoryReport {
  std::string data_dir{};
  int64_t database_bytes = 0;
  int64_t logical_bytes = 0;
  int64_t unique_bytes = 0;
  int64_t deduplicated_bytes = 0;
  int64_t object_count = 0;
  int64_t snapshot_count = 0;
  int64_t thumbnail_bytes = 0;
  int64_t diff_bytes = 0;
  int64_t reclaimable_bytes = 0;
  int64_t size_metadata_mismatches = 0;
  RetentionPolicy policy{};
};

// `now_ms`: the instant the age of untracked files is measured against, for what a sweep would
// free (`reclaimable_bytes`), counted by the same rule as the storage ledger's.
Result<MemoryReport> build_memory_report(const Database& database, const ArchivePaths& paths, int64_t now_ms);

// The regular files below the folder at any depth, links not followed; never fails (what cannot
// be read counts 0, a missing folder is 0).
int64_t directory_bytes(const std::string& folder);

std::string write_store_audit(const StoreAudit& audit);
std::string write_memory_report(const MemoryReport& report);

}  // namespace kelvoran
