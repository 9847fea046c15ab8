#include "memory/index/indexable_contents.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "database/apart_reader.hpp"
#include "replay/media_kind.hpp"

namespace kelvoran {
namespace {

// Past this many changes not yet applied the set is dropped and read again instead.
constexpr size_t kMostChangesKept = 200'000;
// Changed versions read again in one hold of the lock.
constexpr size_t kRowsPerHold = 4096;
// Reads apart that a project's deletion may spoil in a row before the set is read under the lock,
// which nothing can spoil.
constexpr int kDropsBeforeReadingUnderLock = 3;

// The extension read as every reader of a version's extension reads it (NULL: none).
bool raster_named_column(const Statement& row, int column) {
  return media_kind_for_extension(row.column_optional_text(column)) == MediaKind::RASTER;
}

Result<IndexableSet> read_indexable_versions(sqlite3* connection) {
  KV_ASSIGN(query, Statement::prepare(connection, "SELECT rowid, content_hash, extension FROM snapshots WHERE stored = 1"));
  IndexableSet set;
  for (;;) {
    KV_ASSIGN(row, query.step());
    if (!row) break;
    if (raster_named_column(query, 2)) set.add(query.column_int(0), query.column_text_view(1));
  }
  return set;
}

}  // namespace

Result<bool> is_indexable_content(const DatabaseLock& lock, std::string_view content_hash) {
  KV_ASSIGN(query, lock.prepare("SELECT extension FROM snapshots WHERE content_hash = ?1 AND stored = 1"));
  KV_TRY(query.bind_text(1, content_hash));
  for (;;) {
    KV_ASSIGN(row, query.step());
    if (!row) return false;
    if (raster_named_column(query, 0)) return true;
  }
}


std::vector<std::string> IndexableSet::after(const std::optional<std::string>& after, size_t count) const {
  std::vector<std::string> hashes;
  auto it = after ? versions_by_content_.upper_bound(*after) : versions_by_content_.begin();
  for (; it != versions_by_content_.end() && hashes.size() < count; ++it) hashes.push_back(it->first);
  return hashes;
}

void IndexableSet::add(int64_t rowid, std::string_view content_hash) {
  remove(rowid);
  auto it = versions_by_content_.find(content_hash);
  if (it == versions_by_content_.end()) it = versions_by_content_.emplace(std::string(content_hash), 0).first;
  ++it->second;
  content_by_rowid_.emplace(rowid, it);
}

void IndexableSet::remove(int64_t rowid) {
  const auto found = content_by_rowid_.find(rowid);
  if (found == content_by_rowid_.end()) return;
  if (--found->second->second == 0) versions_by_content_.erase(found->second);
  content_by_rowid_.erase(found);
}

std::shared_ptr<IndexableContents> IndexableContents::attach(DatabaseHandle db) {
  std::shared_ptr<IndexableContents> contents(new IndexableContents(db));
  auto lock = lock_database(*db);
  db->add_row_listener(lock, contents.get());
  return contents;
}

IndexableContents::~IndexableContents() {
  auto lock = lock_database(*db_);
  db_->remove_row_listener(lock, this);
}

uint64_t IndexableContents::loads() const {
  auto lock = lock_database(*db_);
  return loads_;
}

void IndexableContents::row_changed(int op, std::string_view schema, std::string_view table, int64_t rowid) {
  if (schema != "main") return;
  // A project's deletion may empty and refill the versions table without reporting the rows.
  const bool project_gone = op == SQLITE_DELETE && table == "projects";
  if (!project_gone && table != "snapshots") return;
  std::lock_guard guard(changes_mutex_);
  if (!following_ || dropped_) return;
  if (project_gone || changed_rowids_.size() >= kMostChangesKept) {
    dropped_ = true;
    changed_rowids_.clear();
    return;
  }
  changed_rowids_.push_back(rowid);
}

void IndexableContents::start_following() {
  std::lock_guard guard(changes_mutex_);
  following_ = true;
  dropped_ = false;
  changed_rowids_.clear();
}

Status IndexableContents::read(const Reader& read) {
  for (int drops = 0;;) {
    const bool apart = drops < kDropsBeforeReadingUnderLock;
    if (apart) KV_TRY(load_apart());
    db_->count_query();
    auto lock = lock_database(*db_);
    if (!set_) {
      if (apart) {  // dropped while it was read apart: read it again
        ++drops;
        continue;
      }
      KV_TRY(load_under(lock));
    }
    KV_ASSIGN(state, catch_up(lock));
    if (state == CatchUp::CURRENT) return read(lock, *set_);
    if (state == CatchUp::DROPPED) ++drops;
  }
}

Status IndexableContents::load_apart() {
  // Loaded: nothing to do, and no lock hold to learn it. A set dropped since is seen under the lock.
  if (loaded_.load()) return {};
  std::lock_guard loading(load_mutex_);
  std::unique_ptr<ApartReader> reader;
  {
    auto lock = lock_database(*db_);
    if (set_) return {};
    // An archive without a file of its own (or one that cannot be opened twice) is read here.
    auto opened = ApartReader::open(*db_);
    if (!opened) return load_under(lock);
    reader = std::move(*opened);
    KV_TRY(reader->begin_snapshot(lock));
    start_following();
  }
  auto fresh = read_indexable_versions(reader->connection());
  auto lock = lock_database(*db_);
  bool dropped = false;
  {
    std::lock_guard guard(changes_mutex_);
    dropped = dropped_;
  }
  if (!fresh || dropped) {
    // Nothing follows a set that was not installed; the caller reads it again.
    stop_following();
    if (!fresh) return fail(std::move(fresh.error()));
    return {};
  }
  // The changes written since the snapshot are applied by the next catch-up.
  install(std::move(*fresh));
  return {};
}

Status IndexableContents::load_under(const DatabaseLock& lock) {
  start_following();
  auto fresh = read_indexable_versions(lock.connection());
  if (!fresh) {
    stop_following();
    return fail(std::move(fresh.error()));
  }
  install(std::move(*fresh));
  return {};
}

Result<IndexableContents::CatchUp> IndexableContents::catch_up(const DatabaseLock& lock) {
  std::vector<int64_t> rowids;
  bool more = false;
  {
    std::lock_guard guard(changes_mutex_);
    if (dropped_) {
      following_ = false;
      dropped_ = false;
      changed_rowids_.clear();
      drop();
      return CatchUp::DROPPED;
    }
    const size_t taken = std::min(kRowsPerHold, changed_rowids_.size());
    rowids.assign(changed_rowids_.end() - static_cast<std::ptrdiff_t>(taken), changed_rowids_.end());
    changed_rowids_.resize(changed_rowids_.size() - taken);
    more = !changed_rowids_.empty();
  }
  if (rowids.empty()) return CatchUp::CURRENT;
  if (auto applied = apply_changes(lock, std::move(rowids)); !applied) {
    // The changes taken are lost with the failure: the set cannot be trusted any more.
    stop_following();
    drop();
    return fail(std::move(applied.error()));
  }
  return more ? CatchUp::MORE : CatchUp::CURRENT;
}

Status IndexableContents::apply_changes(const DatabaseLock& lock, std::vector<int64_t> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  KV_ASSIGN(row, lock.prepare("SELECT content_hash, extension FROM snapshots WHERE rowid = ?1 AND stored = 1"));
  for (const int64_t rowid : rowids) {
    // Whatever the version was before, it is counted again as it is now.
    set_->remove(rowid);
    KV_TRY(row.reset());
    KV_TRY(row.bind_int(1, rowid));
    KV_ASSIGN(found, row.step());
    if (found && raster_named_column(row, 1)) set_->add(rowid, row.column_text_view(0));
  }
  return {};
}

void IndexableContents::install(IndexableSet set) {
  set_ = std::move(set);
  ++loads_;
  loaded_ = true;
}

void IndexableContents::drop() {
  set_.reset();
  loaded_ = false;
}

void IndexableContents::stop_following() {
  std::lock_guard guard(changes_mutex_);
  following_ = false;
  dropped_ = false;
  changed_rowids_.clear();
}

}  // namespace kelvoran
