#pragma once
// Keeping the visual index true to the record: the audit's counts, the repair that removes
// orphaned and stale rows and indexes what is missing, and the catch-up loop both repair and
// the search's catch-up use. Upkeep reads `snapshots` and writes only `visual_index`.
//
// Only contents that can be indexed count as missing: stored versions whose recorded extension
// is a raster image. Text and other versions are recorded too but can never get a row; counting
// them would make the audit report them forever and let them crowd every catch-up. Which contents
// are indexable, and which of them a current row or an undecodable mark covers, is kept in memory
// (IndexableContents), so the selections below ask the database only about the missing ones, a
// few hundred to a lock hold, and a selection with a limit stops at it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "core/shell_port.hpp"
#include "database/database.hpp"
#include "memory/memory_index.hpp"

namespace kelvoran {

inline constexpr uint64_t kCatchUpLimit = 64;
inline constexpr std::string_view kMemoryProgressEvent = "kelvoran://memory-progress";

struct IndexAudit {
  uint64_t indexable_total = 0;
  uint64_t indexed_current = 0;
  uint64_t indexed_total = 0;
  uint64_t missing = 0;
  uint64_t orphaned = 0;
  uint64_t stale = 0;
  uint64_t undecodable = 0;  // indexable contents a catch-up could not measure, left out until a repair
  uint32_t index_version = 0;
  std::string summary;
};

struct IndexRepairResult {
  uint64_t indexed = 0;
  uint64_t orphans_removed = 0;
  uint64_t stale_removed = 0;
  uint64_t unreadable = 0;
  uint64_t undecodable = 0;
  bool cancelled = false;
  bool dry_run = false;
  uint64_t history_removed = 0;
  uint64_t elapsed_ms = 0;
};

struct IndexCatchUpResult {
  uint64_t examined = 0;
  uint64_t indexed = 0;
  uint64_t unreadable = 0;
  uint64_t undecodable = 0;
  bool cancelled = false;
  uint64_t elapsed_ms = 0;
};

struct MemoryProgress {
  std::string phase;
  uint64_t done = 0;
  uint64_t total = 0;
  std::optional<std::string> current;
};

Json index_audit_json(const IndexAudit& audit);
Json index_repair_json(const IndexRepairResult& result);
Json index_catch_up_json(const IndexCatchUpResult& result);
Json memory_progress_json(const MemoryProgress& progress);

// Sends "kelvoran://memory-progress"; the delivery failure, if any.
Status emit_memory_progress(ShellPort& shell, const MemoryProgress& progress);

// How many indexable contents one statement of find_unindexed_contents asks about.
inline constexpr size_t kContentsAskedPerStatement = 400;
// How many index rows one statement of find_orphaned_index_rows looks at.
inline constexpr size_t kRowsLookedAtPerStatement = 4096;

// Indexable stored contents without a row of the current version and not remembered as
// undecodable for it, by content hash; at most `limit` of them (none: all). Takes the lock itself,
// once per statement; a catch-up with nothing to do holds it once, briefly.
Result<std::vector<std::string>> find_unindexed_contents(const MemoryIndex& index, std::optional<uint64_t> limit);
// Rows of any version whose content no snapshot references. Takes the lock itself, once per
// statement.
Result<std::vector<std::string>> find_orphaned_index_rows(const Database& db);
// Rows of another version. The caller holds the lock.
Result<std::vector<std::string>> find_stale_index_rows(const DatabaseLock& db);
// Distinct indexable stored contents. Takes the lock itself.
Result<uint64_t> count_indexable_contents(const MemoryIndex& index);
// Indexable contents without a row of the current version that a catch-up remembered as
// undecodable (UNDECODABLE rows of the analysis cache under INDEX_VERSION). Takes the lock itself.
Result<uint64_t> count_undecodable_contents(const MemoryIndex& index);
// Removes every UNDECODABLE row, of any version, so the next catch-up tries those contents again.
Status forget_undecodable_contents(const Database& db);

// Receives phase, done and total before each content is taken up.
using IndexProgressReceiver = std::function<void(std::string_view phase, uint64_t done, uint64_t total)>;

// Indexes up to `limit` missing contents (none: all), each read and decoded once, measured on
// a bounded pool of `threads` (0: one per core); a content that does not decode, or is beyond the
// index decode limit, is remembered as undecodable for the index's version. Contents are taken up in hash order, and the
// counts, progress and cancel behave as one thread taking them in turn would give them: a
// content taken up is counted as examined; after a raised cancel flag none is taken up.
Result<IndexCatchUpResult> catch_up_index(const MemoryIndex& index, std::optional<uint64_t> limit,
                                          const std::atomic<bool>& cancel, const IndexProgressReceiver& progress,
                                          unsigned threads = 0);

struct RepairObserver {
  std::function<void()> after_each_deletion;  // tests only
};

// Lowers the cancel flag, removes orphaned then stale rows, forgets the contents remembered as
// undecodable, then catches up without a limit.
// A dry run only counts. Errors end the repair; rows deleted or written before stay.
Result<IndexRepairResult> repair_index(const MemoryIndex& index, bool dry_run, std::atomic<bool>& cancel,
                                       const IndexProgressReceiver& progress, const RepairObserver& observer = {});

// The counts of the audit, each from its own lock holds, and its sentence.
Result<IndexAudit> audit_index(const MemoryIndex& index);
std::string audit_summary(const IndexAudit& audit);

}  // namespace kelvoran
