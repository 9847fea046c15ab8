#include "analysis/ingest/reconciliation.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "analysis/ingest/folder_walker.hpp"
#include "analysis/ingest/recording_batch.hpp"
#include "core/utf8.hpp"
#include "database/apart_reader.hpp"
#include "database/record_access.hpp"
#include "database/records.hpp"
#include "logging/logger.hpp"
#include "store/object_store.hpp"
#include "analysis/ingest/ignore_rules.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::analysis::ingest";
constexpr const char* kResidueTarget = "kelvoran_lib::core::residue";
// A staging file left by another process is removed only once it is older than this.
constexpr int64_t kResidueMinAgeNanos = 900LL * 1000 * 1000 * 1000;
// Unchanged files are marked seen at most this many to a transaction, so the database lock is
// never held for long.
constexpr size_t kSeenBatch = 512;

int64_t nanos_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Hash and equality that also take a string_view, so the walk looks keys up without copying.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

// What the record knows of a live file at the start of the scan: its row and the size and
// modification time of its newest snapshot. Lets the walk recognise an unchanged file with one
// stat and no query of its own.
struct KnownFile {
  int64_t file_rowid = 0;
  int64_t size = 0;
  int64_t captured_at = 0;
  int64_t created_at = 0;
  int64_t snapshot_rowid = 0;
  bool met = false;
};
using KnownFiles = std::unordered_map<std::string, KnownFile, KeyHash, std::equal_to<>>;

// Keeps the newest of two rows for one key: by created_at, then rowid, as latest_snapshot_of_file
// orders them.
void keep_newest(KnownFiles& known, std::string_view key, const KnownFile& v) {
  auto it = known.find(key);
  if (it == known.end()) {
    known.emplace(std::string(key), v);
  } else if (v.created_at > it->second.created_at ||
             (v.created_at == it->second.created_at && v.snapshot_rowid > it->second.snapshot_rowid)) {
    it->second = v;
  }
}

// Only each file's newest snapshot (by created_at, then rowid, as latest_snapshot_of_file orders
// them), found through idx_snapshots_file_time: a file with many versions costs one short index
// probe, not a read of all its versions. Reads the files whose rowids lie in [first, last].
Status load_known_range(sqlite3* db, const std::string& project_id, int64_t first, int64_t last, KnownFiles& known) {
  KV_ASSIGN(stmt, Statement::prepare(db, "SELECT f.rowid, f.current_path, s.size, s.captured_at, s.created_at, s.rowid "
                                         "FROM files f JOIN snapshots s ON s.rowid = "
                                         "(SELECT s2.rowid FROM snapshots s2 WHERE s2.file_id = f.id "
                                         "ORDER BY s2.created_at DESC, s2.rowid DESC LIMIT 1) "
                                         "WHERE f.project_id = ?1 AND f.status = 'ACTIVE' "
                                         "AND f.rowid BETWEEN ?2 AND ?3"));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_TRY(stmt.bind_int(2, first));
  KV_TRY(stmt.bind_int(3, last));
  for (;;) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    keep_newest(known, stmt.column_text_view(1),
                KnownFile{stmt.column_int(0), stmt.column_int(2), stmt.column_int(3), stmt.column_int(4),
                          stmt.column_int(5), false});
  }
  return {};
}

// Reads through a memory mapping: each index probe of the preload lands on a different page,
// and without it every one was a read system call. Only these short-lived connections map.
constexpr ApartReaderSettings kPreloadReaderSettings{.mmap_bytes = 1073741824, .cache_kib = 0};

struct RowidSpan {
  int64_t first = 0;
  int64_t last = -1;
  int64_t count = 0;
};

Result<RowidSpan> live_rowid_span(sqlite3* db, const std::string& project_id) {
  KV_ASSIGN(stmt, Statement::prepare(db, "SELECT COUNT(*), MIN(rowid), MAX(rowid) FROM files "
                                         "WHERE project_id = ?1 AND status = 'ACTIVE'"));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_ASSIGN(row, stmt.step());
  RowidSpan span;
  if (row && stmt.column_int(0) > 0) span = {stmt.column_int(1), stmt.column_int(2), stmt.column_int(0)};
  return span;
}

// Reads the whole view through the shared connection, under its lock.
Result<KnownFiles> load_known_files_locked(const Database& db, const std::string& project_id) {
  KnownFiles known;
  auto lock = lock_database(db);
  KV_ASSIGN(span, live_rowid_span(lock.connection(), project_id));
  known.reserve(static_cast<size_t>(span.count));
  KV_TRY(load_known_range(lock.connection(), project_id, span.first, span.last, known));
  return known;
}

// The view is read apart from the shared connection, by two read-only connections that each take
// half of the files' rowids at once: the index probes of a large project are what made the preload
// slower than the folder walk it runs beside, and the shared lock is not held while they run. Both
// read transactions start under the shared lock, so they see one and the same committed state.
Result<KnownFiles> load_known_files(const Database& db, const std::string& project_id) {
  auto first_reader = ApartReader::open(db, kPreloadReaderSettings);
  if (!first_reader) return load_known_files_locked(db, project_id);
  auto second_reader = ApartReader::open(db, kPreloadReaderSettings);
  if (!second_reader) return load_known_files_locked(db, project_id);
  sqlite3* first_half = (*first_reader)->connection();
  sqlite3* second_half = (*second_reader)->connection();
  {
    auto lock = lock_database(db);
    KV_TRY((*first_reader)->begin_snapshot(lock));
    KV_TRY((*second_reader)->begin_snapshot(lock));
  }
  KV_ASSIGN(span, live_rowid_span(first_half, project_id));
  if (span.count == 0) return KnownFiles{};
  const int64_t middle = span.first + (span.last - span.first) / 2;
  KnownFiles known, upper;
  known.reserve(static_cast<size_t>(span.count));
  upper.reserve(static_cast<size_t>(span.count / 2 + 1));
  Status upper_loaded;
  std::thread helper;
  auto load_upper = [&] { upper_loaded = load_known_range(second_half, project_id, middle + 1, span.last, upper); };
  try {
    helper = std::thread(load_upper);
  } catch (const std::system_error&) {
    load_upper();
  }
  Status lower_loaded = load_known_range(first_half, project_id, span.first, middle, known);
  if (helper.joinable()) helper.join();
  KV_TRY(std::move(lower_loaded));
  KV_TRY(std::move(upper_loaded));
  known.merge(upper);  // moves the nodes; a key both halves hold (none should) stays in upper
  for (const auto& [key, v] : upper) keep_newest(known, key, v);
  return known;
}

// Marks the files seen, in rowid order: a run of consecutive rowids is one ranged statement,
// and each transaction covers at most kSeenBatch rows. Only rows still live are touched: one may
// have moved or gone since the walk met it.
Status mark_seen(const Database& db, std::vector<int64_t>& rowids) {
  std::sort(rowids.begin(), rowids.end());
  const int64_t now = unix_millis();
  size_t next = 0;
  while (next < rowids.size()) {
    auto lock = lock_database(db);
    KV_ASSIGN(tx, Transaction::begin(lock));
    KV_ASSIGN(stmt, lock.prepare("UPDATE files SET last_seen_at = ?3 WHERE rowid BETWEEN ?1 AND ?2 "
                                 "AND status = 'ACTIVE'"));
    const size_t batch_end = std::min(rowids.size(), next + kSeenBatch);
    while (next < batch_end) {
      size_t run_end = next + 1;
      while (run_end < batch_end && rowids[run_end] == rowids[run_end - 1] + 1) ++run_end;
      KV_TRY(stmt.reset());
      KV_TRY(stmt.bind_int(1, rowids[next]));
      KV_TRY(stmt.bind_int(2, rowids[run_end - 1]));
      KV_TRY(stmt.bind_int(3, now));
      KV_TRY(stmt.execute());
      next = run_end;
    }
    KV_TRY(tx.commit());
  }
  rowids.clear();
  return {};
}

std::string text_of(std::string_view raw) { return is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw); }

class Scan {
 public:
  Scan(Recorder& recorder, const WatchedProject& project, const std::atomic<bool>* stop)
      : recorder_(recorder), project_(project), stop_(stop), pid_(static_cast<uint32_t>(::getpid())) {
    ::clock_gettime(CLOCK_REALTIME, &start_wall_);
  }

  Result<ScanResult> run() {
    const auto started = MonotonicClock::now();
    const Database& db = *recorder_.database();
    // The record's view of the project is read while the folder is walked: the two take about
    // as long as each other, and only the matching needs both.
    std::optional<Result<KnownFiles>> preloaded;
    auto preload = [&] { preloaded = load_known_files(db, project_.project_id); };
    std::thread preloader;
    try {
      preloader = std::thread(preload);
    } catch (const std::system_error&) {
      preload();
    }
    const WalkVisitor visitor{[this](const WalkEntry& e) { return on_entry(e); },
                              [this](const WalkError& e) { return on_error(e); }};
    auto walked = walk_folder(project_.root, visitor);
    if (preloader.joinable()) preloader.join();
    if (!walked) return fail(std::move(walked.error()));
    if (failure_) return fail(std::move(*failure_));
    if (!*preloaded) return fail(std::move(preloaded->error()));
    known_ = std::move(**preloaded);

    const bool completed = *walked && match_walked_files();
    KV_TRY(mark_seen(db, seen_));
    if (!completed) {
      result_.interrupted = true;
      return std::move(result_);
    }

    KV_TRY(queue_departures());
    recorder_.departures().make_project_due(project_.project_id, recorder_.monotonic_now(),
                                            recorder_.settings().rename_correlation);
    KV_ASSIGN(deletions, write_departures(recorder_, project_));
    result_.events.insert(result_.events.end(), deletions.begin(), deletions.end());
    KV_TRY(stamp_last_scan(db));

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(MonotonicClock::now() - started);
    const ScanSummary& s = result_.summary;
    log_info(kTarget, "reconciliation scan complete",
             {{"project", project_.project_id},
              {"files", std::to_string(s.files_seen)},
              {"created", std::to_string(s.created)},
              {"modified", std::to_string(s.modified)},
              {"deleted", std::to_string(s.deleted)},
              {"skipped", std::to_string(s.skipped)},
              {"removed", std::to_string(removed_)},
              {"elapsed_ms", std::to_string(elapsed.count() / 1000000)}});
    return std::move(result_);
  }

 private:
  WalkControl on_error(const WalkError& error) {
    if (error.key.empty()) {
      // The root could not be listed to its end: nothing it holds can be judged gone.
      failure_ = error.error;
      return WalkControl::Stop;
    }
    log_warn(kTarget, "skipping unreadable path during scan", {{"error", error.error.display()}});
    ++result_.summary.skipped;
    const std::string key = text_of(error.key);
    if (error.is_folder) {
      unread_folders_.push_back(key + "/");
    } else {
      met_elsewhere_.insert(key);  // an entry of unknown kind may be a tracked file
    }
    return WalkControl::Continue;
  }

  WalkControl on_entry(const WalkEntry& entry) {
    const std::string name = text_of(entry.name);
    if (entry.type == WalkEntryType::Directory) {
      return is_ignored_directory(name) ? WalkControl::SkipFolder : WalkControl::Continue;
    }
    remove_if_residue(entry, name);
    if (is_ignored_file_name(name)) return WalkControl::Continue;
    if (entry.type != WalkEntryType::Regular) return WalkControl::Continue;
    if (stop_ && stop_->load(std::memory_order_relaxed)) return WalkControl::Stop;
    // Keys are text: a name (of the file or a folder above it) that is not UTF-8 cannot be
    // recorded, and must not pass for an unchanged file either.
    if (!is_valid_utf8(entry.key)) {
      log_warn(kTarget, "skipping a file whose name is not valid UTF-8", {{"path", text_of(entry.key)}});
      ++result_.summary.skipped;
      return WalkControl::Continue;
    }
    // Every folder on the way was tested with is_ignored_directory and the name with
    // is_ignored_file_name, which is what is_ignored tests of the whole key.
    WalkedFile file{text_of(entry.key), false, 0, 0};
    struct stat st {};
    if (::fstatat(entry.dir_fd, entry.name.data(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
      file.stat_known = true;
      file.size = static_cast<int64_t>(st.st_size);
      file.modified_ms = unix_millis(st.st_mtim);
    }
    walked_.push_back(std::move(file));
    return WalkControl::Continue;
  }

  // In walk order: a file whose size and modification time equal its newest snapshot's is only
  // marked seen (the quick-unchanged rule of recording); every other file is recorded. False
  // when the stop flag ended it.
  bool match_walked_files() {
    for (const WalkedFile& file : walked_) {
      if (stop_ && stop_->load(std::memory_order_relaxed)) {
        finish_batch();
        return false;
      }
      ++result_.summary.files_seen;
      const auto known = known_.find(file.key);
      if (known != known_.end()) {
        known->second.met = true;
        if (file.stat_known && known->second.size == file.size && known->second.captured_at == file.modified_ms) {
          seen_.push_back(known->second.file_rowid);
          ++result_.summary.unchanged;
          continue;
        }
      } else {
        met_elsewhere_.insert(file.key);
      }
      record(file.key);
    }
    walked_.clear();
    finish_batch();
    return true;
  }

  bool was_met(std::string_view key) const {
    const auto known = known_.find(key);
    if (known != known_.end() && known->second.met) return true;
    return met_elsewhere_.contains(key);
  }

  // New versions join the scan's batch; their events arrive when it is flushed, still in walk
  // order (what an earlier flush wrote comes before what this call returns).
  void record(const std::string& key) {
    const size_t added_before = batch_.added();
    auto recorded = record_change(recorder_, project_, key, true, &batch_);
    take_events(batch_.take_ready());
    if (!recorded) {
      log_warn(kTarget, "could not record file during scan", {{"path", key}, {"error", recorded.error().display()}});
      ++result_.summary.skipped;
      return;
    }
    if (recorded->empty() && batch_.added() == added_before) ++result_.summary.unchanged;
    take_events(std::move(*recorded));
  }

  void take_events(Events events) {
    for (auto& event : events) {
      if (event.event_type == EventType::CREATE) ++result_.summary.created;
      if (event.event_type == EventType::MODIFY) ++result_.summary.modified;
      result_.events.push_back(std::move(event));
    }
  }

  void finish_batch() {
    const size_t pending = batch_.pending();
    if (auto flushed = batch_.flush(); !flushed) {
      log_warn(kTarget, "could not record file during scan", {{"error", flushed.error().display()}});
      result_.summary.skipped += pending;
    }
    take_events(batch_.take_ready());
    result_.summary.skipped += batch_.skipped();
  }

  // Removes a restore's staging file that another process left more than 900 s ago.
  void remove_if_residue(const WalkEntry& entry, const std::string& name) {
    if (name.empty() || name.front() != '.') return;
    const auto parsed = parse_sibling_temp_name(entry.name);
    if (!parsed || !is_valid_utf8(entry.name) || parsed->pid == pid_) return;
    struct stat st {};
    if (::fstatat(entry.dir_fd, entry.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (nanos_of(start_wall_) - nanos_of(st.st_mtim) <= kResidueMinAgeNanos) return;
    if (::unlinkat(entry.dir_fd, entry.name.data(), 0) == 0) {
      log_info(kResidueTarget, "removed a restore staging file left by an interrupted restore", {{"file", name}});
      ++removed_;
    } else {
      log_warn(kResidueTarget, "could not remove an abandoned restore staging file",
               {{"file", name}, {"error", os_error_text(errno)}});
    }
  }

  // Tracked files the walk did not meet are queued as departures, except those below a folder
  // that could not be read: their files may well still be there. Usually every file was met, so
  // only keys are read first; the full rows are loaded only when some are missing.
  Status queue_departures() {
    KeySet missing;
    {
      auto lock = lock_database(*recorder_.database());
      KV_ASSIGN(stmt, lock.prepare("SELECT current_path FROM files WHERE project_id = ?1 AND status = 'ACTIVE'"));
      KV_TRY(stmt.bind_text(1, project_.project_id));
      for (;;) {
        KV_ASSIGN(row, stmt.step());
        if (!row) break;
        const std::string_view key = stmt.column_text_view(0);
        if (!was_met(key) && !below_unread_folder(key)) missing.emplace(key);
      }
    }
    if (missing.empty()) return {};
    std::vector<FileRecord> tracked;
    {
      auto lock = lock_database(*recorder_.database());
      KV_ASSIGN(files, list_project_files(lock, project_.project_id, FileStatus::ACTIVE));
      tracked = std::move(files);
    }
    for (const auto& file : tracked) {
      if (!missing.contains(file.current_path)) continue;
      KV_TRY(enqueue_departure(recorder_, project_.project_id, file, EventEvidence::SCAN));
      ++result_.summary.deleted;
    }
    return {};
  }

  bool below_unread_folder(std::string_view key) const {
    return std::any_of(unread_folders_.begin(), unread_folders_.end(),
                       [key](const std::string& prefix) { return key.starts_with(prefix); });
  }

  Status stamp_last_scan(const Database& db) {
    auto lock = lock_database(db);
    KV_ASSIGN(stmt, lock.prepare("UPDATE projects SET last_scan_at = ?2, updated_at = ?2 WHERE id = ?1"));
    KV_TRY(stmt.bind_text(1, project_.project_id));
    KV_TRY(stmt.bind_int(2, unix_millis()));
    KV_TRY(stmt.execute());
    return {};
  }

  Recorder& recorder_;
  const WatchedProject& project_;
  const std::atomic<bool>* stop_;
  const uint32_t pid_;
  struct timespec start_wall_ {};
  // A regular file the walk met, with what its stat said.
  struct WalkedFile {
    std::string key;
    bool stat_known = false;
    int64_t size = 0;
    int64_t modified_ms = 0;
  };
  std::vector<WalkedFile> walked_;      // in walk order
  KnownFiles known_;
  KeySet met_elsewhere_;                // keys met that had no known version at the start
  std::vector<std::string> unread_folders_;  // "key/" of every folder not fully read
  std::vector<int64_t> seen_;           // rowids of files found unchanged, marked seen after the walk
  std::optional<EngineError> failure_;
  uint64_t removed_ = 0;
  ScanResult result_;
  RecordingBatch batch_{recorder_};
};

}  // namespace

Result<ScanResult> reconcile_project(Recorder& recorder, const WatchedProject& project,
                                     const std::atomic<bool>* stop) {
  Scan scan(recorder, project, stop);
  return scan.run();
}

}  // namespace kelvoran
