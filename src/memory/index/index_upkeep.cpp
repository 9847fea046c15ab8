#include "memory/index/index_upkeep.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "compare/analysis_cache.hpp"
#include "analysis/image/image_codec.hpp"
#include "archaeology/container/decode_charge.hpp"
#include "core/clock.hpp"
#include "memory/index/visual_index.hpp"
#include "core/parallel_parts.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using SteadyClock = std::chrono::steady_clock;

uint64_t elapsed_ms_since(SteadyClock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

Result<std::vector<std::string>> hash_column(Statement& query) {
  std::vector<std::string> hashes;
  for (;;) {
    KV_ASSIGN(has_row, query.step());
    if (!has_row) break;
    hashes.push_back(query.column_text(0));
  }
  return hashes;
}

constexpr const char* kUndecodableFamily = "UNDECODABLE";

// The contents among `candidates` (indexable ones, in hash order) that have no index row of the
// current version and are not remembered as undecodable for it, in hash order. Whatever else
// leaves an indexable content out of the missing list is another condition on `c` here. The row's
// version is looked up in the version index by the rowid the key index gives: two small indexes
// instead of the row itself, which carries the whole fingerprint and lies anywhere in a large
// table. The undecodable row is found by its key, which each candidate carries.
constexpr const char* kUnindexedAmongCandidates =
    "SELECT c.content_hash FROM candidate c "
    "WHERE NOT EXISTS (SELECT 1 FROM visual_index v INDEXED BY idx_visual_index_version "
    "WHERE v.index_version = ?1 AND v.rowid = (SELECT k.rowid FROM visual_index k WHERE k.content_hash = c.content_hash)) "
    "AND NOT EXISTS (SELECT 1 FROM analysis_cache a WHERE a.cache_key = c.undecodable_key "
    "AND a.family = 'UNDECODABLE' AND a.version = ?1) "
    "ORDER BY c.content_hash";

Result<std::vector<std::string>> unindexed_among(const DatabaseLock& db, const std::vector<std::string>& candidates) {
  std::string sql = "WITH candidate(content_hash, undecodable_key) AS (VALUES (?2, ?3)";
  for (size_t i = 1; i < candidates.size(); ++i) {
    fmt::format_to(std::back_inserter(sql), ",(?{}, ?{})", 2 * i + 2, 2 * i + 3);
  }
  sql += ") ";
  sql += kUnindexedAmongCandidates;
  KV_ASSIGN(query, db.prepare(sql));
  KV_TRY(query.bind_int(1, INDEX_VERSION));
  for (size_t i = 0; i < candidates.size(); ++i) {
    KV_TRY(query.bind_text(static_cast<int>(2 * i + 2), candidates[i]));
    KV_TRY(query.bind_text(static_cast<int>(2 * i + 3), undecodable_cache_key(candidates[i], INDEX_VERSION)));
  }
  return hash_column(query);
}

// Remembers for the index's version that the content could not be measured, so no catch-up takes
// it up again; a repair clears these rows and tries again. The row is a cache row: a failure to
// write it only means the content is tried again.
void remember_undecodable(const Database& database, const std::string& hash, std::string_view reason) {
  Json payload = Json::object();
  payload["reason"] = std::string(reason);
  const AnalysisCacheRow row{undecodable_cache_key(hash, INDEX_VERSION), CacheFamily::UNDECODABLE, hash, hash,
                             INDEX_VERSION, dump_json(payload), unix_millis()};
  auto lock = lock_database(database);
  (void)write_analysis_cache(lock, row);
}

unsigned pool_size(unsigned requested, size_t work) {
  unsigned threads = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, 16u);
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, work)));
}

// The shared state of one catch-up's pool; every field is guarded by `mutex`.
struct CatchUpRun {
  std::mutex mutex;
  size_t next = 0;
  bool stop = false;
  std::optional<EngineError> error;
  IndexCatchUpResult result;
};

void catch_up_worker(const MemoryIndex& index, const std::vector<std::string>& hashes, const std::atomic<bool>& cancel,
                     const IndexProgressReceiver& progress, CatchUpRun& run) {
  for (;;) {
    size_t i = 0;
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      if (run.stop || run.next >= hashes.size()) return;
      if (cancel.load()) {
        run.result.cancelled = true;
        run.stop = true;
        return;
      }
      i = run.next++;
      if (progress) progress("INDEXING", i, hashes.size());
    }
    const std::string& hash = hashes[i];
    auto bytes = read_object(index.store()->root(), hash);
    if (!bytes) {
      std::lock_guard<std::mutex> lock(run.mutex);
      ++run.result.unreadable;
      continue;
    }
    // Waits while larger decodes than there is room for run, here or in any other pool.
    ChargedDecode decoded = decode_within(index.decode_budget(), byte_span(*bytes));
    bytes = std::string();  // the encoded bytes are not needed while the pixels are measured
    if (!decoded.image) {
      remember_undecodable(*index.database(), hash, decoded.image.error().message);
      std::lock_guard<std::mutex> lock(run.mutex);
      ++run.result.undecodable;
      continue;
    }
    auto indexed = index_decoded_content(*index.database(), hash, *decoded.image);
    if (indexed && !*indexed) remember_undecodable(*index.database(), hash, "beyond the index decode limit");
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!indexed) {
      if (!run.error) run.error = indexed.error();
      run.stop = true;
    } else if (*indexed) {
      ++run.result.indexed;
    } else {
      ++run.result.undecodable;  // beyond the index decode limit
    }
  }
}

// Deletes each row in turn, one lock hold each; false when the cancel flag stopped it.
Result<bool> delete_rows(const Database& db, const std::vector<std::string>& hashes, const std::atomic<bool>& cancel,
                         uint64_t& deleted, const RepairObserver& observer) {
  for (const auto& hash : hashes) {
    if (cancel.load()) return false;
    {
      auto lock = lock_database(db);
      KV_TRY(delete_index_row(lock, hash));
    }
    ++deleted;
    if (observer.after_each_deletion) observer.after_each_deletion();
  }
  return true;
}

}  // namespace

Json index_audit_json(const IndexAudit& a) {
  Json j = Json::object();
  j["indexable_total"] = a.indexable_total;
  j["indexed_current"] = a.indexed_current;
  j["indexed_total"] = a.indexed_total;
  j["missing"] = a.missing;
  j["orphaned"] = a.orphaned;
  j["stale"] = a.stale;
  j["undecodable"] = a.undecodable;
  j["index_version"] = a.index_version;
  j["summary"] = a.summary;
  return j;
}

Json index_repair_json(const IndexRepairResult& r) {
  Json j = Json::object();
  j["indexed"] = r.indexed;
  j["orphans_removed"] = r.orphans_removed;
  j["stale_removed"] = r.stale_removed;
  j["unreadable"] = r.unreadable;
  j["undecodable"] = r.undecodable;
  j["cancelled"] = r.cancelled;
  j["dry_run"] = r.dry_run;
  j["history_removed"] = r.history_removed;
  j["elapsed_ms"] = r.elapsed_ms;
  return j;
}

Json index_catch_up_json(const IndexCatchUpResult& r) {
  Json j = Json::object();
  j["examined"] = r.examined;
  j["indexed"] = r.indexed;
  j["unreadable"] = r.unreadable;
  j["undecodable"] = r.undecodable;
  j["cancelled"] = r.cancelled;
  j["elapsed_ms"] = r.elapsed_ms;
  return j;
}

Json memory_progress_json(const MemoryProgress& p) {
  Json j = Json::object();
  j["phase"] = p.phase;
  j["done"] = p.done;
  j["total"] = p.total;
  j["current"] = p.current ? Json(*p.current) : Json(nullptr);
  return j;
}

Status emit_memory_progress(ShellPort& shell, const MemoryProgress& progress) {
  return shell.emit_event(kMemoryProgressEvent, dump_json(memory_progress_json(progress)));
}

Result<std::vector<std::string>> find_unindexed_contents(const MemoryIndex& index, std::optional<uint64_t> limit) {
  std::vector<std::string> found;
  if (limit && *limit == 0) return found;
  std::optional<std::string> asked_up_to;
  bool done = false;
  while (!done) {
    KV_TRY(index.indexable().read([&](const DatabaseLock& db, const IndexableSet& set) -> Status {
      const std::vector<std::string> candidates = set.missing_after(asked_up_to, kContentsAskedPerStatement);
      done = candidates.size() < kContentsAskedPerStatement;
      if (candidates.empty()) return {};
      asked_up_to = candidates.back();
      KV_ASSIGN(unindexed, unindexed_among(db, candidates));
      for (std::string& hash : unindexed) {
        found.push_back(std::move(hash));
        if (limit && found.size() >= *limit) {
          done = true;
          break;
        }
      }
      return {};
    }));
  }
  return found;
}

Result<std::vector<std::string>> find_orphaned_index_rows(const Database& database) {
  // Walked down the content-hash key a part at a time: a part is looked at in one hold.
  constexpr const char* kFirstPart =
      "SELECT v.content_hash, NOT EXISTS (SELECT 1 FROM snapshots s WHERE s.content_hash = v.content_hash) "
      "FROM visual_index v ORDER BY v.content_hash LIMIT ?1";
  constexpr const char* kNextPart =
      "SELECT v.content_hash, NOT EXISTS (SELECT 1 FROM snapshots s WHERE s.content_hash = v.content_hash) "
      "FROM visual_index v WHERE v.content_hash > ?2 ORDER BY v.content_hash LIMIT ?1";
  std::vector<std::string> orphans;
  std::optional<std::string> looked_up_to;
  for (;;) {
    database.count_query();
    auto db = lock_database(database);
    KV_ASSIGN(query, db.prepare(looked_up_to ? kNextPart : kFirstPart));
    KV_TRY(query.bind_int(1, static_cast<int64_t>(kRowsLookedAtPerStatement)));
    if (looked_up_to) KV_TRY(query.bind_text(2, *looked_up_to));
    size_t rows = 0;
    for (;;) {
      KV_ASSIGN(has_row, query.step());
      if (!has_row) break;
      ++rows;
      looked_up_to = query.column_text(0);
      if (query.column_int(1) != 0) orphans.push_back(*looked_up_to);
    }
    if (rows < kRowsLookedAtPerStatement) return orphans;
  }
}

Result<std::vector<std::string>> find_stale_index_rows(const DatabaseLock& db) {
  // Found through the version index and then sorted: ordered by the key instead, SQLite reads
  // every row to look at its version.
  KV_ASSIGN(query, db.prepare("SELECT content_hash FROM visual_index WHERE index_version < ?1 OR index_version > ?1 "
                              "ORDER BY +content_hash"));
  KV_TRY(query.bind_int(1, INDEX_VERSION));
  return hash_column(query);
}

Result<uint64_t> count_indexable_contents(const MemoryIndex& index) {
  uint64_t count = 0;
  KV_TRY(index.indexable().read([&](const DatabaseLock&, const IndexableSet& set) -> Status {
    count = set.size();
    return {};
  }));
  return count;
}

Result<uint64_t> count_undecodable_contents(const MemoryIndex& index) {
  uint64_t count = 0;
  KV_TRY(index.indexable().read([&](const DatabaseLock&, const IndexableSet& set) -> Status {
    count = set.undecodable_count();
    return {};
  }));
  return count;
}

Status forget_undecodable_contents(const Database& database) {
  auto db = lock_database(database);
  KV_ASSIGN(statement, db.prepare("DELETE FROM analysis_cache WHERE family = ?1"));
  KV_TRY(statement.bind_text(1, kUndecodableFamily));
  KV_TRY(statement.execute());
  return {};
}

Result<IndexCatchUpResult> catch_up_index(const MemoryIndex& index, std::optional<uint64_t> limit,
                                          const std::atomic<bool>& cancel, const IndexProgressReceiver& progress,
                                          unsigned threads) {
  const auto start = SteadyClock::now();
  KV_ASSIGN(hashes, find_unindexed_contents(index, limit));
  CatchUpRun run;
  const unsigned pool = pool_size(threads, hashes.size());
  // The workers share one queue of contents: one whose thread cannot be made runs on this
  // thread in its place, which changes only the pace.
  run_parts_at_once(pool, [&](std::size_t) { catch_up_worker(index, hashes, cancel, progress, run); });
  if (run.error) return fail(std::move(*run.error));
  // A cancel raised after the last content was taken up still ends an unfinished loop.
  if (!run.result.cancelled && run.next < hashes.size() && cancel.load()) run.result.cancelled = true;
  run.result.examined = run.next;
  run.result.elapsed_ms = elapsed_ms_since(start);
  return run.result;
}

Result<IndexRepairResult> repair_index(const MemoryIndex& index, bool dry_run, std::atomic<bool>& cancel,
                                       const IndexProgressReceiver& progress, const RepairObserver& observer) {
  cancel.store(false);
  const auto start = SteadyClock::now();
  const Database& database = *index.database();
  IndexRepairResult result;
  result.dry_run = dry_run;
  KV_ASSIGN(orphans, find_orphaned_index_rows(database));
  std::vector<std::string> stale;
  {
    auto db = lock_database(database);
    KV_ASSIGN(found, find_stale_index_rows(db));
    stale = std::move(found);
  }
  if (dry_run) {
    // A repair takes up the contents remembered as undecodable again, so they count as well.
    KV_ASSIGN(missing, find_unindexed_contents(index, std::nullopt));
    KV_ASSIGN(undecodable, count_undecodable_contents(index));
    result.indexed = missing.size() + undecodable;
    result.orphans_removed = orphans.size();
    result.stale_removed = stale.size();
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
  }
  KV_ASSIGN(orphans_done, delete_rows(database, orphans, cancel, result.orphans_removed, observer));
  bool finished = orphans_done;
  if (finished) {
    KV_ASSIGN(stale_done, delete_rows(database, stale, cancel, result.stale_removed, observer));
    finished = stale_done;
  }
  if (!finished) {
    result.cancelled = true;
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
  }
  KV_TRY(forget_undecodable_contents(database));
  KV_ASSIGN(caught_up, catch_up_index(index, std::nullopt, cancel, progress));
  result.indexed = caught_up.indexed;
  result.unreadable = caught_up.unreadable;
  result.undecodable = caught_up.undecodable;
  result.cancelled = caught_up.cancelled;
  result.elapsed_ms = elapsed_ms_since(start);
  return result;
}

std::string audit_summary(const IndexAudit& a) {
  if (a.missing == 0 && a.orphaned == 0 && a.stale == 0 && a.undecodable == 0) {
    return fmt::format("The visual memory index covers all {} distinct images KELVORAN has recorded and retained.",
                       a.indexable_total);
  }
  std::vector<std::string> parts;
  if (a.missing != 0) parts.push_back(fmt::format("{} recorded images are not indexed", a.missing));
  if (a.orphaned != 0) {
    parts.push_back(fmt::format("{} entries describe content no snapshot references any more", a.orphaned));
  }
  if (a.stale != 0) parts.push_back(fmt::format("{} entries were written by a different version of the index", a.stale));
  if (a.undecodable != 0) {
    parts.push_back(fmt::format("{} recorded images could not be decoded and are left out until a repair tries them again",
                                a.undecodable));
  }
  return fmt::format("{}. Repairing changes only the index; no recorded history is touched.", fmt::join(parts, "; "));
}

Result<IndexAudit> audit_index(const MemoryIndex& index) {
  const Database& database = *index.database();
  IndexAudit audit;
  KV_ASSIGN(total, count_indexable_contents(index));
  audit.indexable_total = total;
  {
    auto db = lock_database(database);
    KV_ASSIGN(counts, db.prepare("SELECT COUNT(*), COALESCE(SUM(index_version = ?1), 0) FROM visual_index"));
    KV_TRY(counts.bind_int(1, INDEX_VERSION));
    KV_ASSIGN(row, counts.step());
    if (row) {
      audit.indexed_total = static_cast<uint64_t>(counts.column_int(0));
      audit.indexed_current = static_cast<uint64_t>(counts.column_int(1));
    }
  }
  KV_ASSIGN(missing, find_unindexed_contents(index, std::nullopt));
  audit.missing = missing.size();
  KV_ASSIGN(undecodable, count_undecodable_contents(index));
  audit.undecodable = undecodable;
  KV_ASSIGN(orphans, find_orphaned_index_rows(database));
  audit.orphaned = orphans.size();
  {
    auto db = lock_database(database);
    KV_ASSIGN(stale, find_stale_index_rows(db));
    audit.stale = stale.size();
  }
  audit.index_version = INDEX_VERSION;
  audit.summary = audit_summary(audit);
  return audit;
}

}  // namespace kelvoran
