#include "analysis/ingest/reconciliation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "analysis/ingest/folder_walker.hpp"
#include "core/utf8.hpp"
#include "database/record_access.hpp"
#include "database/records.hpp"
#include "logging/logger.hpp"
#include "store/object_store.hpp"
#include "watcher/ignore_rules.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::analysis::ingest";
constexpr const char* kResidueTarget = "kelvoran_lib::core::residue";
// A staging file left by another process is removed only once it is older than this.
constexpr int64_t kResidueMinAgeNanos = 900LL * 1000 * 1000 * 1000;
// Unchanged files are marked seen in batches of this many, one transaction each.
constexpr size_t kSeenBatch = 512;

int64_t nanos_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Size and modification time of the newest snapshot of each live file, by key: lets the walk
// recognise an unchanged file with one stat and no per-file query.
struct KnownVersion {
  std::string file_id;
  int64_t size = 0;
  int64_t captured_at = 0;
  int64_t created_at = 0;
  int64_t rowid = 0;
};

Result<std::unordered_map<std::string, KnownVersion>> load_known_versions(const Database& db,
                                                                          const std::string& project_id) {
  std::unordered_map<std::string, KnownVersion> known;
  auto lock = lock_database(db);
  KV_ASSIGN(stmt, lock.prepare("SELECT f.id, f.current_path, s.size, s.captured_at, s.created_at, s.rowid "
                               "FROM files f JOIN snapshots s ON s.file_id = f.id "
                               "WHERE f.project_id = ?1 AND f.status = 'ACTIVE'"));
  KV_TRY(stmt.bind_text(1, project_id));
  for (;;) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    KnownVersion v{stmt.column_text(0), stmt.column_int(2), stmt.column_int(3), stmt.column_int(4),
                   stmt.column_int(5)};
    auto [it, inserted] = known.try_emplace(stmt.column_text(1), v);
    // Newest by created_at, then rowid, as latest_snapshot_of_file orders them.
    if (!inserted && (v.created_at > it->second.created_at ||
                      (v.created_at == it->second.created_at && v.rowid > it->second.rowid))) {
      it->second = std::move(v);
    }
  }
  return known;
}

// Marks files seen in one transaction; only rows still live are touched.
Status mark_batch_seen(const Database& db, std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const int64_t now = unix_millis();
  auto lock = lock_database(db);
  KV_ASSIGN(tx, Transaction::begin(lock));
  KV_ASSIGN(stmt, lock.prepare("UPDATE files SET last_seen_at = ?2 WHERE id = ?1 AND status = 'ACTIVE'"));
  for (const auto& id : ids) {
    KV_TRY(stmt.reset());
    KV_TRY(stmt.bind_text(1, id));
    KV_TRY(stmt.bind_int(2, now));
    KV_TRY(stmt.execute());
  }
  KV_TRY(tx.commit());
  ids.clear();
  return {};
}

class Scan {
 public:
  Scan(Recorder& recorder, const WatchedProject& project, const std::atomic<bool>* stop)
      : recorder_(recorder), project_(project), stop_(stop), pid_(static_cast<uint32_t>(::getpid())) {
    ::clock_gettime(CLOCK_REALTIME, &start_wall_);
  }

  Result<ScanResult> run() {
    const auto started = MonotonicClock::now();
    const Database& db = *recorder_.database();
    KV_ASSIGN(known, load_known_versions(db, project_.project_id));
    known_ = std::move(known);

    WalkVisitor visitor{[this](const WalkEntry& e) { return on_entry(e); },
                        [this](const WalkError& e) { return on_error(e); }};
    KV_ASSIGN(completed, walk_folder(project_.root, visitor));
    KV_TRY(mark_batch_seen(db, seen_batch_));
    if (failure_) return fail(std::move(*failure_));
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
    const std::string key = text_key(error.key);
    if (error.is_folder) {
      unread_folders_.push_back(key + "/");
    } else {
      met_.insert(key);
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

    std::string key = text_key(entry.key);
    if (key.empty() || is_ignored(key)) return WalkControl::Continue;
    ++result_.summary.files_seen;
    auto [it, fresh] = met_.insert(std::move(key));
    const std::string& met_key = *it;
    (void)fresh;

    if (unchanged_by_stat(entry, met_key)) {
      ++result_.summary.unchanged;
      if (seen_batch_.size() >= kSeenBatch) {
        if (auto flushed = mark_batch_seen(*recorder_.database(), seen_batch_); !flushed) {
          failure_ = flushed.error();
          return WalkControl::Stop;
        }
      }
      return WalkControl::Continue;
    }
    record(met_key);
    return WalkControl::Continue;
  }

  // The quick-unchanged rule of recording, answered from the preloaded versions.
  bool unchanged_by_stat(const WalkEntry& entry, const std::string& key) {
    const auto found = known_.find(key);
    if (found == known_.end()) return false;
    struct stat st {};
    if (::fstatat(entry.dir_fd, std::string(entry.name).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    if (found->second.size != static_cast<int64_t>(st.st_size) || found->second.captured_at != unix_millis(st.st_mtim)) {
      return false;
    }
    seen_batch_.push_back(found->second.file_id);
    return true;
  }

  void record(const std::string& key) {
    auto recorded = record_change(recorder_, project_, key, true);
    if (!recorded) {
      log_warn(kTarget, "could not record file during scan", {{"path", key}, {"error", recorded.error().display()}});
      ++result_.summary.skipped;
      return;
    }
    if (recorded->empty()) ++result_.summary.unchanged;
    for (auto& event : *recorded) {
      if (event.event_type == EventType::CREATE) ++result_.summary.created;
      if (event.event_type == EventType::MODIFY) ++result_.summary.modified;
      result_.events.push_back(std::move(event));
    }
  }

  // Removes a restore's staging file that another process left more than 900 s ago.
  void remove_if_residue(const WalkEntry& entry, const std::string& name) {
    if (name.empty() || name.front() != '.') return;
    const auto parsed = parse_sibling_temp_name(entry.name);
    if (!parsed || !is_valid_utf8(entry.name) || parsed->pid == pid_) return;
    const std::string raw(entry.name);
    struct stat st {};
    if (::fstatat(entry.dir_fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (nanos_of(start_wall_) - nanos_of(st.st_mtim) <= kResidueMinAgeNanos) return;
    if (::unlinkat(entry.dir_fd, raw.c_str(), 0) == 0) {
      log_info(kResidueTarget, "removed a restore staging file left by an interrupted restore", {{"file", name}});
      ++removed_;
    } else {
      log_warn(kResidueTarget, "could not remove an abandoned restore staging file",
               {{"file", name}, {"error", os_error_text(errno)}});
    }
  }

  // Tracked files the walk did not meet are queued as departures, except those below a folder
  // that could not be read: their files may well still be there.
  Status queue_departures() {
    std::vector<FileRecord> tracked;
    {
      auto lock = lock_database(*recorder_.database());
      KV_ASSIGN(files, list_project_files(lock, project_.project_id, FileStatus::ACTIVE));
      tracked = std::move(files);
    }
    for (const auto& file : tracked) {
      if (met_.contains(file.current_path) || below_unread_folder(file.current_path)) continue;
      KV_TRY(enqueue_departure(recorder_, project_.project_id, file, EventEvidence::SCAN));
      ++result_.summary.deleted;
    }
    return {};
  }

  bool below_unread_folder(const std::string& key) const {
    for (const auto& prefix : unread_folders_) {
      if (key.starts_with(prefix)) return true;
    }
    return false;
  }

  Status stamp_last_scan(const Database& db) {
    auto lock = lock_database(db);
    KV_ASSIGN(stmt, lock.prepare("UPDATE projects SET last_scan_at = ?2, updated_at = ?2 WHERE id = ?1"));
    KV_TRY(stmt.bind_text(1, project_.project_id));
    KV_TRY(stmt.bind_int(2, unix_millis()));
    KV_TRY(stmt.execute());
    return {};
  }

  static std::string text_of(std::string_view raw) { return is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw); }
  // Names joined by "/" are valid UTF-8 exactly when each name is.
  static std::string text_key(std::string_view raw) { return text_of(raw); }

  Recorder& recorder_;
  const WatchedProject& project_;
  const std::atomic<bool>* stop_;
  const uint32_t pid_;
  struct timespec start_wall_ {};
  std::unordered_map<std::string, KnownVersion> known_;
  std::unordered_set<std::string> met_;
  std::vector<std::string> unread_folders_;
  std::vector<std::string> seen_batch_;
  std::optional<EngineError> failure_;
  uint64_t removed_ = 0;
  ScanResult result_;
};

}  // namespace

Result<ScanResult> reconcile_project(Recorder& recorder, const WatchedProject& project,
                                     const std::atomic<bool>* stop) {
  Scan scan(recorder, project, stop);
  return scan.run();
}

}  // namespace kelvoran
