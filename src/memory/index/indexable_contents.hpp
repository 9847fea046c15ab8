#pragma once
// The contents the visual index can hold, kept in memory: those of a stored version whose
// recorded extension is a raster image (`media_kind_for_extension`). Text versions are recorded
// too and never get a row, so in a large archive most stored versions are not indexable; with
// this set, and what covers each of its contents, the catch-up before every search, the audit and
// the counts ask the database only about the missing contents, a few hundred to a lock hold,
// instead of reading every version under the lock to find the few that are missing.
//
// The set is read from a read-only connection of its own: the database lock is held only to open
// the read's snapshot and to install the result. From that snapshot on it follows every versions
// row the archive's connection writes (a RowChangeListener) and catches up under the caller's
// lock before it answers, a few thousand rows to a hold. Each changed row is read again as it is
// now, so a new version, the stored flag going (retention, custody), a deleted version and a
// write that was rolled back all come out right. A project's deletion empties and refills the
// versions table without reporting each row: its project row going drops the set, as do too
// many changes at once, and the next use reads it again. The rows that cover a content (index rows
// and UNDECODABLE cache rows) are followed the same way, each changed row read again by its rowid:
// an index row replaced under the same hash is reported only as the new row, which takes the
// content over from the old one. A new covering row already gone when it is read may have replaced
// one the set holds without saying which: the set is then read again.
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// The one rule of what the index can hold, asked of one content: a stored version of it carries a
// raster extension. The caller holds the lock.
Result<bool> is_indexable_content(const DatabaseLock& lock, std::string_view content_hash);

// The indexable contents with, for each, the stored raster-named versions that hold it and what
// covers it: its index row of the current version, or its UNDECODABLE analysis-cache row of that
// version (the index could not measure it). A content with neither is missing; the missing ones
// are kept in order apart, so a catch-up with nothing to do looks at none of the others.
class IndexableSet {
 public:
  enum class Cover { INDEX_ROW, UNDECODABLE_ROW };

  // Its lists point into its own map, so a set moves but is never copied.
  IndexableSet() = default;
  IndexableSet(IndexableSet&&) = default;
  IndexableSet& operator=(IndexableSet&&) = default;
  IndexableSet(const IndexableSet&) = delete;
  IndexableSet& operator=(const IndexableSet&) = delete;

  // Distinct indexable contents.
  uint64_t size() const { return versions_by_content_.size(); }
  // At most `count` missing contents in byte order, after `after` (from the first when none).
  std::vector<std::string> missing_after(const std::optional<std::string>& after, size_t count) const;
  uint64_t missing_count() const { return missing_.size(); }
  // Contents without an index row of the current version that are remembered as undecodable.
  uint64_t undecodable_count() const;

  // The version with this rowid holds the content as an indexable version; true when the
  // content was not counted before (its covers are then to be looked up).
  bool add(int64_t rowid, std::string_view content_hash);
  // The version with this rowid, if it was counted, no longer is.
  void remove(int64_t rowid);
  // The row `rowid` of that kind covers the content (ignored for a content not counted).
  void cover(Cover kind, int64_t rowid, std::string_view content_hash);
  // The row `rowid` of that kind, if it covered a content, no longer does; false when it did not.
  bool uncover(Cover kind, int64_t rowid);
  // Whatever row of that kind covered the content no longer does.
  void uncover_content(Cover kind, std::string_view content_hash);

 private:
  struct Entry {
    uint64_t versions = 0;
    std::optional<int64_t> index_row;
    std::optional<int64_t> undecodable_row;
    bool missing() const { return !index_row && !undecodable_row; }
  };
  using ByContent = std::map<std::string, Entry, std::less<>>;
  using Owners = std::unordered_map<int64_t, ByContent::iterator>;
  Owners& owners(Cover kind) { return kind == Cover::INDEX_ROW ? index_rows_ : undecodable_rows_; }
  static std::optional<int64_t>& row_of(Entry& entry, Cover kind) {
    return kind == Cover::INDEX_ROW ? entry.index_row : entry.undecodable_row;
  }
  void note_missing(ByContent::iterator it);
  friend class IndexableContents;  // builds the missing list once after a load (finish_load)
  void finish_load();

  ByContent versions_by_content_;
  std::unordered_map<int64_t, ByContent::iterator> content_by_rowid_;
  Owners index_rows_;        // rowid in visual_index -> the content it covers
  Owners undecodable_rows_;  // rowid in analysis_cache -> the content it covers
  std::set<std::string_view> missing_;  // keys of versions_by_content_; built by finish_load
  bool loading_ = true;
};

class IndexableContents final : public RowChangeListener {
 public:
  // Starts following the connection's versions rows; the set itself is read on first use.
  static std::shared_ptr<IndexableContents> attach(DatabaseHandle db);
  ~IndexableContents() override;
  IndexableContents(const IndexableContents&) = delete;
  IndexableContents& operator=(const IndexableContents&) = delete;

  // Runs `read` under the database lock with the set as the database holds it at that moment,
  // loading it first when needed. The caller must not hold the lock; `read` must not release it.
  using Reader = std::function<Status(const DatabaseLock& lock, const IndexableSet& set)>;
  Status read(const Reader& read);

  // Times the set was read from the database (tests: changes applied in place read nothing).
  uint64_t loads() const;

  void row_changed(int op, std::string_view schema, std::string_view table, int64_t rowid) override;

 private:
  explicit IndexableContents(DatabaseHandle db) : db_(std::move(db)) {}
  enum class CatchUp { CURRENT, MORE, DROPPED };
  // Reads the set from a read-only connection unless it is loaded; installs nothing when a
  // change that cannot be followed came meanwhile. The caller must not hold the lock.
  Status load_apart();
  Status load_under(const DatabaseLock& lock);
  // Applies up to a few thousand changed versions; a failure drops the set.
  Result<CatchUp> catch_up(const DatabaseLock& lock);
  enum class Table : uint8_t { VERSIONS, INDEX_ROWS, CACHE_ROWS };
  struct ChangedRow {
    Table table;
    int64_t rowid;
    bool inserted;  // reported as an insert (at least once)
    auto operator<=>(const ChangedRow&) const = default;
  };
  // false: a change that cannot be followed row by row; the set is to be read again.
  Result<bool> apply_changes(const DatabaseLock& lock, std::vector<ChangedRow> rows);
  void stop_following();
  void install(IndexableSet set);  // under the database lock
  void drop();                     // under the database lock
  // Starts noting changes for a set read from the state the lock guards now.
  void start_following();

  DatabaseHandle db_;
  std::mutex load_mutex_;  // one load at a time; taken before the database lock, never inside it
  std::optional<IndexableSet> set_;  // under the database lock; none until loaded
  int64_t data_version_ = -1;         // under the database lock: the archive's as the set was read
  uint64_t loads_ = 0;               // under the database lock
  std::atomic<bool> loaded_{false};  // set_ is present, as last seen under the lock

  mutable std::mutex changes_mutex_;  // the hook runs on writing threads
  bool following_ = false;            // changes are noted for a set loaded or being loaded
  bool dropped_ = false;              // the changes since the snapshot cannot be followed row by row
  std::vector<ChangedRow> changed_rows_;
};

}  // namespace kelvoran
