#pragma once
// A compact in-memory mirror of the history of the projects the interface looks at, so the
// reads made on every playhead move (timeline counts, the state at an instant, search,
// relationships) do not walk a million rows each time.
//
// The mirror follows every row the archive's connection inserts, updates or deletes in
// `files`, `snapshots` and `events` through SQLite's update hook, and catches up under the
// caller's database lock before it answers, so it always shows what the database holds at
// that moment. Inserts, file updates and snapshot updates (the stored flag that retention,
// collection and custody change) are applied row by row, in place; a deleted snapshot or event
// row, a rewritten event or a deleted project drops the mirror, which is then loaded again on
// next use. Rowids are stable: the archive is never
// vacuumed in place. An event is taken to belong to its file's project, which is how
// recording and restore write them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/engine_error.hpp"
#include "core/text_index.hpp"
#include "database/database.hpp"
#include "database/reader_team.hpp"

namespace kelvoran {

// The event_type column as stored; OTHER is any text none of the five names.
enum class StoredEventType : uint8_t { CREATE, MODIFY, DELETE, RENAME, RESTORE, OTHER };
// The evidence column as read back: anything unrecognised is WATCHER.
enum class StoredEvidence : uint8_t { WATCHER, SCAN, CONTENT_MATCH, RESTORE };
// The status column as stored; OTHER reads as ACTIVE but is not 'ACTIVE' in a comparison.
enum class StoredStatus : uint8_t { ACTIVE, DELETED, OTHER };

StoredEventType stored_event_type(std::string_view text);
StoredEvidence stored_evidence(std::string_view text);
StoredStatus stored_status(std::string_view text);

inline constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

struct MirroredEvent {
  int64_t timestamp = 0;
  int64_t rowid = 0;
  uint32_t rename = kNoEntry;  // index into ProjectHistory::renames for a RENAME
  StoredEventType type = StoredEventType::OTHER;
  StoredEvidence evidence = StoredEvidence::WATCHER;
  bool has_snapshot = false;  // snapshot_id is not null
};

struct MirroredRename {
  std::optional<std::string> previous_path;
  std::optional<std::string> new_path;
};

struct MirroredSnapshot {
  int64_t created_at = 0;
  int64_t rowid = 0;
  int64_t size = 0;
  std::string id;
  uint32_t content = 0;    // index into ProjectHistory::contents
  uint32_t extension = 0;  // index into ProjectHistory::labels (0: none)
  uint32_t mime_type = 0;  // index into ProjectHistory::labels (0: none)
  bool stored = false;
};

struct MirroredFile {
  int64_t rowid = 0;
  std::string id;
  std::string current_path;
  std::string original_path;
  std::optional<std::string> extension;
  int64_t created_at = 0;
  int64_t last_seen_at = 0;
  StoredStatus status = StoredStatus::ACTIVE;
  std::vector<MirroredEvent> events;        // by (timestamp, rowid)
  std::vector<MirroredSnapshot> snapshots;  // by (created_at, rowid)
};

// Whether a version created at (created_at, rowid) comes before one at (than_created_at,
// than_rowid): the order of versions everywhere in the history.
inline bool earlier_version(int64_t created_at, int64_t rowid, int64_t than_created_at, int64_t than_rowid) {
  return created_at != than_created_at ? created_at < than_created_at : rowid < than_rowid;
}

// How many of the project's versions hold one content, and the earliest of them by
// (created_at, rowid); and, when the mirror knows the other projects' versions
// (ProjectHistory::outside_known), the earliest of theirs. Whether a version is a later copy of
// bytes recorded before is then answered from the mirror.
struct ContentCopies {
  uint32_t count = 0;
  int64_t earliest_created_at = 0;
  int64_t earliest_rowid = 0;
  bool outside = false;  // another project's version holds it
  int64_t outside_created_at = 0;
  int64_t outside_rowid = 0;
};

// The figures of a project's files and versions, kept as rows are mirrored, so the counts the
// masthead shows need no pass over every version. Byte sums are wide: the statements' SUM fails
// past 64 bits, and the reader of these does the same.
struct RunningCounts {
  int64_t tracked_files = 0;
  int64_t active_files = 0;
  int64_t deleted_files = 0;
  int64_t versions = 0;
  __int128 logical_bytes = 0;
  int64_t unique_objects = 0;  // distinct (content, size) pairs among the stored versions
  __int128 physical_bytes = 0;
};

// How many stored versions of one content have its first stored size; other sizes (a content
// nearly always has one) are counted apart.
struct StoredSize {
  int64_t size = 0;
  uint32_t count = 0;
};

struct SearchIndex;  // derived from a mirror by history search, see history_search.cpp

// Looks texts up by view without making a string of them.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One project's mirror. `instants` is always present; the rest once `detailed` is set.
struct ProjectHistory {
  std::string project_id;
  std::vector<int64_t> instants;  // the timestamp of every event of the project, ascending
  bool detailed = false;
  std::vector<MirroredFile> files;
  TextIndex file_index;  // file id -> index into files
  std::vector<MirroredRename> renames;
  std::vector<std::string> contents;  // interned content hashes
  TextIndex content_index;
  std::vector<ContentCopies> copies;  // by content, beside `contents`
  RunningCounts counts;
  std::vector<StoredSize> stored_sizes;  // by content, beside `contents`
  std::map<std::pair<uint32_t, int64_t>, uint32_t> other_stored_sizes;
  // Whether `copies` knows every other project's versions of the project's contents: read by the
  // load that passes over the whole versions table, and kept by every change since.
  bool outside_known = false;
  std::vector<std::optional<std::string>> labels{std::nullopt};  // interned extensions and media types
  TextIndex label_index;
  uint64_t last_used = 0;
  // Changes whenever the mirror does, so indexes derived from it know when to be rebuilt.
  uint64_t generation = 0;
  mutable std::shared_ptr<const SearchIndex> search_index;

  uint32_t intern_content(std::string_view hash);
  // The same for a hash the caller hands over: kept without a copy when it is new.
  uint32_t take_content(std::string&& hash);
  // Counts a version newly mirrored among the copies of its content.
  void count_copy(const MirroredSnapshot& version);
  // Counts every mirrored version again (after a version's content or time was rewritten).
  void recount_copies();
  // Adds (sign 1) or takes away (sign -1) a file of that status, or a version, in `counts`.
  void count_file(StoredStatus status, int sign);
  void count_version(const MirroredSnapshot& version, int sign);
  // Counts every mirrored file and version again.
  void recount_figures();
  // Counts another project's version of content `content` (an index into `contents`).
  void count_outside_copy(uint32_t content, int64_t created_at, int64_t rowid);
  uint32_t intern_label(std::optional<std::string_view> text);
  const std::optional<std::string>& label(uint32_t index) const { return labels[index]; }

 private:
  uint32_t add_content(std::string&& hash);
};

struct HistoryCacheSettings {
  // From this many events in the archive (the events' highest rowid), a project's instants are
  // read by a team of readers side by side, each a range of the history, still on the lock hold
  // that asked for them: one connection takes about a quarter of a second for a million.
  int64_t split_instants_from_events = 100'000;
  size_t instant_readers = 4;
  // From this many events in the archive, a full load apart from the lock (warm) reads a
  // project holding much of the archive on a team of readers whose snapshots are all taken on
  // one hold of the lock, the versions and events tables in ranges of rowids side by side: one
  // connection takes about three seconds for a million events, most of it in the rows' own work.
  int64_t split_load_from_events = 100'000;
  size_t load_readers = 6;
  // Tests: runs before each range such a load reads; a failure fails the range.
  Status (*before_load_part)(size_t part) = nullptr;
};

class HistoryCache final : public RowChangeListener {
 public:
  // Starts following the connection's row changes. One cache per database.
  static std::shared_ptr<HistoryCache> attach(DatabaseHandle db, HistoryCacheSettings settings = {});
  ~HistoryCache() override;
  HistoryCache(const HistoryCache&) = delete;
  HistoryCache& operator=(const HistoryCache&) = delete;

  // The project's mirror with at least its instants, brought up to date. `lock` must be a
  // hold of this cache's database; the result is valid while it is held.
  Result<const ProjectHistory*> instants(const DatabaseLock& lock, std::string_view project_id);
  // The project's full mirror, brought up to date.
  Result<const ProjectHistory*> detailed(const DatabaseLock& lock, std::string_view project_id);
  // The project's full mirror brought up to date when it is mirrored in full already, else
  // nullptr: never loads, so a command can tell whether it would wait for a load.
  Result<const ProjectHistory*> ready(const DatabaseLock& lock, std::string_view project_id);

  // The project's mirror brought up to date when it holds at least the instants already, else
  // nullptr: never loads.
  Result<const ProjectHistory*> instants_if_mirrored(const DatabaseLock& lock, std::string_view project_id);

  // Loads the project's full mirror unless it is mirrored already, reading from read-only
  // connections of its own, opened for the load alone (several side by side on a large archive,
  // see load_history): the database lock is held only to open the reads' snapshots and to
  // install the result with the changes written meanwhile, never across the load, so commands
  // and the recorder go on. On a large archive, a project not mirrored at all has its instants
  // read first and installed at once (with the changes written since the snapshot), so the
  // timeline's first reads wait neither for the rest of the load nor on a lock hold of their
  // own. The caller must not hold the lock. `while_loading` (tests) runs once the snapshot is
  // open and the lock released.
  Status warm(std::string_view project_id, const std::function<void()>& while_loading = {});

  // Runs warm(project_id) on a thread of the cache's own and returns at once: start-up loads
  // the project the page shows first while the window comes up, and that project's first read
  // then waits only for what is left of the load. One such load at a time (a call while one runs
  // is ignored); ending the cache interrupts it and waits for it.
  void warm_in_background(std::string project_id);

  // Whether a load started by warm_in_background is under way.
  bool loading_in_background() const { return background_running_.load(); }

  // How many rows of the tables the mirror follows (files, versions, events, and a project's
  // deletion) have changed so far, rolled back or not. Read on a hold of the lock, it tells a
  // count made at an earlier hold whether anything it counted may have changed since.
  uint64_t row_changes() const { return row_changes_.load(); }

  // How many projects are mirrored at once; the least recently used goes first.
  static constexpr size_t kProjectsKept = 6;

  // How many times a project's mirror was loaded from the database (tests: changes applied in
  // place load nothing).
  uint64_t loads() const { return loads_; }

 private:
  HistoryCache(DatabaseHandle db, HistoryCacheSettings settings) : db_(std::move(db)), settings_(settings) {}
  struct Change {
    uint8_t table;  // 0 files, 1 snapshots, 2 events
    int64_t rowid;
    bool update = false;  // an existing row rewritten (a snapshot's stored flag), not a new one
  };
  void row_changed(int op, std::string_view schema, std::string_view table, int64_t rowid) override;
  Status catch_up(const DatabaseLock& lock);
  Status apply_changes(const DatabaseLock& lock, std::vector<Change> changes, const std::vector<ProjectHistory*>& targets);
  void make_room();
  ProjectHistory* mirrored(std::string_view project_id);
  Status open_load_team(size_t readers);
  void close_load_team();
  Result<ProjectHistory*> find_or_load(const DatabaseLock& lock, std::string_view project_id, bool detail);
  // The project's mirror brought up to date (in full when `detail`), or nullptr: never loads.
  Result<const ProjectHistory*> mirrored_now(const DatabaseLock& lock, std::string_view project_id, bool detail);
  Status read_instants(const DatabaseLock& lock, ProjectHistory& project);
  // warm's first step on a large archive: the instants read on the load's team, installed.
  Status install_instants_first(std::string_view project_id);

  DatabaseHandle db_;
  HistoryCacheSettings settings_;
  std::mutex changes_mutex_;  // the hook runs on writer threads
  std::vector<Change> changes_;
  bool reset_ = false;
  std::vector<std::unique_ptr<ProjectHistory>> projects_;
  uint64_t use_counter_ = 0;
  uint64_t generation_counter_ = 0;
  uint64_t loads_ = 0;
  // Loads apart from the lock (warm): one at a time, on read-only connections of their own.
  std::mutex load_mutex_;
  std::unique_ptr<ReaderTeam> load_team_;  // while a load runs
  std::mutex reader_mutex_;  // load_team_ as seen by the interrupt of ~HistoryCache
  std::atomic<bool> closing_{false};
  std::thread background_;
  std::atomic<bool> background_running_{false};
  std::atomic<uint64_t> row_changes_{0};
  bool logging_ = false;  // under changes_mutex_, like the log
  bool load_reset_ = false;
  std::vector<Change> load_log_;
};

}  // namespace kelvoran
