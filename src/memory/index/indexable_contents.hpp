#pragma once
// The contents the visual index can hold, kept in memory: those of a stored version whose
// recorded extension is a raster image (`media_kind_for_extension`). Text versions are recorded
// too and never get a row, so in a large archive most stored versions are not indexable; with
// this set the catch-up before every search, the audit and the counts ask the database only
// about indexable contents, a few hundred to a lock hold, instead of reading every version under
// the lock to find the few that are missing.
//
// The set is read from a read-only connection of its own: the database lock is held only to open
// the read's snapshot and to install the result. From that snapshot on it follows every versions
// row the archive's connection writes (a RowChangeListener) and catches up under the caller's
// lock before it answers, a few thousand rows to a hold. Each changed row is read again as it is
// now, so a new version, the stored flag going (retention, custody), a deleted version and a
// write that was rolled back all come out right. A project's deletion empties and refills the
// versions table without reporting each row: its project row going drops the set, as do too
// many changes at once, and the next use reads it again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The indexable contents with, for each, the stored raster-named versions that hold it.
class IndexableSet {
 public:
  // Distinct indexable contents.
  uint64_t size() const { return versions_by_content_.size(); }
  // At most `count` contents in byte order, after `after` (from the first when none).
  std::vector<std::string> after(const std::optional<std::string>& after, size_t count) const;

  // The version with this rowid holds the content as an indexable version.
  void add(int64_t rowid, std::string_view content_hash);
  // The version with this rowid, if it was counted, no longer is.
  void remove(int64_t rowid);

 private:
  using ByContent = std::map<std::string, uint64_t, std::less<>>;  // content -> its versions counted
  ByContent versions_by_content_;
  std::unordered_map<int64_t, ByContent::iterator> content_by_rowid_;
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
  Status apply_changes(const DatabaseLock& lock, std::vector<int64_t> rowids);
  void stop_following();
  void install(IndexableSet set);  // under the database lock
  void drop();                     // under the database lock
  // Starts noting changes for a set read from the state the lock guards now.
  void start_following();

  DatabaseHandle db_;
  std::mutex load_mutex_;  // one load at a time; taken before the database lock, never inside it
  std::optional<IndexableSet> set_;  // under the database lock; none until loaded
  uint64_t loads_ = 0;               // under the database lock
  std::atomic<bool> loaded_{false};  // set_ is present, as last seen under the lock

  mutable std::mutex changes_mutex_;  // the hook runs on writing threads
  bool following_ = false;            // changes are noted for a set loaded or being loaded
  bool dropped_ = false;              // the changes since the snapshot cannot be followed row by row
  std::vector<int64_t> changed_rowids_;
};

}  // namespace kelvoran
