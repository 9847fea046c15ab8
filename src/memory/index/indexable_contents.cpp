#include "memory/index/indexable_contents.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "compare/analysis_cache.hpp"
#include "database/apart_reader.hpp"
#include "memory/index/visual_index.hpp"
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

constexpr const char* kUndecodableFamily = "UNDECODABLE";

// Reads (rowid, content) pairs of one kind of cover, ?1 the index version and ?2 (where the
// statement has it) the undecodable family, and hands them to the set.
Status read_covers(sqlite3* connection, const char* sql, IndexableSet::Cover kind, IndexableSet& set) {
  KV_ASSIGN(query, Statement::prepare(connection, sql));
  KV_TRY(query.bind_int(1, INDEX_VERSION));
  if (kind == IndexableSet::Cover::UNDECODABLE_ROW) KV_TRY(query.bind_text(2, kUndecodableFamily));
  for (;;) {
    KV_ASSIGN(row, query.step());
    if (!row) return {};
    set.cover(kind, query.column_int(0), query.column_text_view(1));
  }
}

Result<IndexableSet> read_indexable_versions(sqlite3* connection) {
  KV_ASSIGN(query, Statement::prepare(connection, "SELECT rowid, content_hash, extension FROM snapshots WHERE stored = 1"));
  IndexableSet set;
  for (;;) {
    KV_ASSIGN(row, query.step());
    if (!row) break;
    if (raster_named_column(query, 2)) set.add(query.column_int(0), query.column_text_view(1));
  }
  KV_TRY(read_covers(connection, "SELECT rowid, content_hash FROM visual_index WHERE index_version = ?1",
                     IndexableSet::Cover::INDEX_ROW, set));
  KV_TRY(read_covers(connection, "SELECT rowid, hash_a FROM analysis_cache WHERE family = ?2 AND version = ?1",
                     IndexableSet::Cover::UNDECODABLE_ROW, set));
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


std::vector<std::string> IndexableSet::missing_after(const std::optional<std::string>& after, size_t count) const {
  std::vector<std::string> hashes;
  auto it = after ? missing_.upper_bound(*after) : missing_.begin();
  for (; it != missing_.end() && hashes.size() < count; ++it) hashes.emplace_back(*it);
  return hashes;
}

uint64_t IndexableSet::undecodable_count() const {
  uint64_t count = 0;
  for (const auto& [hash, entry] : versions_by_content_) count += !entry.index_row && entry.undecodable_row;
  return count;
}

bool IndexableSet::add(int64_t rowid, std::string_view content_hash) {
  remove(rowid);
  auto it = versions_by_content_.find(content_hash);
  const bool fresh = it == versions_by_content_.end();
  if (fresh) it = versions_by_content_.emplace(std::string(content_hash), Entry{}).first;
  ++it->second.versions;
  content_by_rowid_.emplace(rowid, it);
  if (fresh) note_missing(it);
  return fresh;
}

void IndexableSet::remove(int64_t rowid) {
  const auto found = content_by_rowid_.find(rowid);
  if (found == content_by_rowid_.end()) return;
  const ByContent::iterator it = found->second;
  content_by_rowid_.erase(found);
  if (--it->second.versions != 0) return;
  if (it->second.index_row) index_rows_.erase(*it->second.index_row);
  if (it->second.undecodable_row) undecodable_rows_.erase(*it->second.undecodable_row);
  missing_.erase(it->first);
  versions_by_content_.erase(it);
}

void IndexableSet::cover(Cover kind, int64_t rowid, std::string_view content_hash) {
  const auto it = versions_by_content_.find(content_hash);
  if (it == versions_by_content_.end()) return;
  std::optional<int64_t>& row = row_of(it->second, kind);
  if (row && *row != rowid) owners(kind).erase(*row);  // a row replaced under the same key
  row = rowid;
  owners(kind)[rowid] = it;
  note_missing(it);
}

bool IndexableSet::uncover(Cover kind, int64_t rowid) {
  Owners& owned = owners(kind);
  const auto found = owned.find(rowid);
  if (found == owned.end()) return false;
  const ByContent::iterator it = found->second;
  owned.erase(found);
  row_of(it->second, kind).reset();
  note_missing(it);
  return true;
}

void IndexableSet::uncover_content(Cover kind, std::string_view content_hash) {
  const auto it = versions_by_content_.find(content_hash);
  if (it == versions_by_content_.end()) return;
  if (const std::optional<int64_t> row = row_of(it->second, kind)) (void)uncover(kind, *row);
}

void IndexableSet::note_missing(ByContent::iterator it) {
  if (loading_) return;
  if (it->second.missing()) {
    missing_.insert(it->first);
  } else {
    missing_.erase(it->first);
  }
}

void IndexableSet::finish_load() {
  loading_ = false;
  missing_.clear();
  for (auto it = versions_by_content_.begin(); it != versions_by_content_.end(); ++it) {
    if (it->second.missing()) missing_.insert(missing_.end(), it->first);
  }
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
  Table changed = Table::VERSIONS;
  if (table == "visual_index") {
    changed = Table::INDEX_ROWS;
  } else if (table == "analysis_cache") {
    changed = Table::CACHE_ROWS;
  } else if (!project_gone && table != "snapshots") {
    return;
  }
  std::lock_guard guard(changes_mutex_);
  if (!following_ || dropped_) return;
  if (project_gone || changed_rows_.size() >= kMostChangesKept) {
    dropped_ = true;
    changed_rows_.clear();
    return;
  }
  changed_rows_.push_back({changed, rowid, op == SQLITE_INSERT});
}

void IndexableContents::start_following() {
  std::lock_guard guard(changes_mutex_);
  following_ = true;
  dropped_ = false;
  changed_rows_.clear();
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

namespace {

// Changes whenever another connection commits to the archive (a tool run against it while the
// program runs); the connection's own writes, which the set follows row by row, never change it.
int64_t other_connections_version(const DatabaseLock& lock) {
  auto version = query_int(lock.connection(), "PRAGMA data_version");
  return version ? *version : -1;
}

}  // namespace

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
    data_version_ = other_connections_version(lock);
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
  data_version_ = other_connections_version(lock);
  auto fresh = read_indexable_versions(lock.connection());
  if (!fresh) {
    stop_following();
    return fail(std::move(fresh.error()));
  }
  install(std::move(*fresh));
  return {};
}

Result<IndexableContents::CatchUp> IndexableContents::catch_up(const DatabaseLock& lock) {
  std::vector<ChangedRow> rowids;
  bool more = false;
  // Rows another connection wrote were never told to the set: read it again.
  const bool written_elsewhere = other_connections_version(lock) != data_version_;
  {
    std::lock_guard guard(changes_mutex_);
    if (dropped_ || written_elsewhere) {
      following_ = false;
      dropped_ = false;
      changed_rows_.clear();
      drop();
      return CatchUp::DROPPED;
    }
    const size_t taken = std::min(kRowsPerHold, changed_rows_.size());
    rowids.assign(changed_rows_.end() - static_cast<std::ptrdiff_t>(taken), changed_rows_.end());
    changed_rows_.resize(changed_rows_.size() - taken);
    more = !changed_rows_.empty();
  }
  if (rowids.empty()) return CatchUp::CURRENT;
  auto applied = apply_changes(lock, std::move(rowids));
  if (!applied || !*applied) {
    // The changes taken are lost with the failure: the set cannot be trusted any more.
    stop_following();
    drop();
    if (!applied) return fail(std::move(applied.error()));
    return CatchUp::DROPPED;
  }
  return more ? CatchUp::MORE : CatchUp::CURRENT;
}

namespace {

// Looks up by the bound ?1 the content one row covers (or holds), with ?2 the index version and
// ?3 the undecodable family where the statement names them.
struct RowReads {
  Statement version;
  Statement index_row;
  Statement cache_row;
  Statement covers_by_index;
  Statement covers_by_cache;
};

Result<RowReads> prepare_row_reads(const DatabaseLock& lock) {
  KV_ASSIGN(version, lock.prepare("SELECT content_hash, extension FROM snapshots WHERE rowid = ?1 AND stored = 1"));
  KV_ASSIGN(index_row, lock.prepare("SELECT content_hash, index_version = ?2 FROM visual_index WHERE rowid = ?1"));
  KV_ASSIGN(cache_row,
            lock.prepare("SELECT hash_a, version = ?2 AND family = ?3 FROM analysis_cache WHERE rowid = ?1"));
  KV_ASSIGN(covers_by_index,
            lock.prepare("SELECT rowid FROM visual_index WHERE content_hash = ?1 AND index_version = ?2"));
  KV_ASSIGN(covers_by_cache,
            lock.prepare("SELECT rowid FROM analysis_cache WHERE cache_key = ?1 AND version = ?2 AND family = ?3"));
  return RowReads{std::move(version), std::move(index_row), std::move(cache_row), std::move(covers_by_index),
                  std::move(covers_by_cache)};
}

// Runs `query` with ?1 = key (and the version and family where it has them); its first row or none.
Result<bool> step_keyed(Statement& query, int64_t rowid, std::string_view key, int parameters) {
  KV_TRY(query.reset());
  if (key.empty()) {
    KV_TRY(query.bind_int(1, rowid));
  } else {
    KV_TRY(query.bind_text(1, key));
  }
  KV_TRY(query.bind_int(2, INDEX_VERSION));
  if (parameters > 2) KV_TRY(query.bind_text(3, kUndecodableFamily));
  return query.step();
}

// The covers of a content the set has just started counting.
Status look_up_covers(RowReads& reads, IndexableSet& set, const std::string& content_hash) {
  KV_ASSIGN(indexed, step_keyed(reads.covers_by_index, 0, content_hash, 2));
  if (indexed) set.cover(IndexableSet::Cover::INDEX_ROW, reads.covers_by_index.column_int(0), content_hash);
  const std::string key = undecodable_cache_key(content_hash, INDEX_VERSION);
  KV_ASSIGN(undecodable, step_keyed(reads.covers_by_cache, 0, key, 3));
  if (undecodable) set.cover(IndexableSet::Cover::UNDECODABLE_ROW, reads.covers_by_cache.column_int(0), content_hash);
  return {};
}

}  // namespace

Result<bool> IndexableContents::apply_changes(const DatabaseLock& lock, std::vector<ChangedRow> rows) {
  // One entry per row, an insert if any of its reports was one.
  std::sort(rows.begin(), rows.end());
  std::vector<ChangedRow> merged;
  for (const ChangedRow& row : rows) {
    if (!merged.empty() && merged.back().table == row.table && merged.back().rowid == row.rowid) {
      merged.back().inserted = merged.back().inserted || row.inserted;
    } else {
      merged.push_back(row);
    }
  }
  rows = std::move(merged);
  KV_ASSIGN(reads, prepare_row_reads(lock));
  IndexableSet& set = *set_;
  for (const ChangedRow& changed : rows) {
    // Whatever the row was before, it is counted again as it is now.
    switch (changed.table) {
      case Table::VERSIONS: {
        set.remove(changed.rowid);
        KV_TRY(reads.version.reset());
        KV_TRY(reads.version.bind_int(1, changed.rowid));
        KV_ASSIGN(found, reads.version.step());
        if (!found || !raster_named_column(reads.version, 1)) break;
        const std::string hash = reads.version.column_text(0);
        if (set.add(changed.rowid, hash)) KV_TRY(look_up_covers(reads, set, hash));
        break;
      }
      case Table::INDEX_ROWS: {
        const bool known = set.uncover(IndexableSet::Cover::INDEX_ROW, changed.rowid);
        KV_ASSIGN(found, step_keyed(reads.index_row, changed.rowid, {}, 2));
        if (!found && changed.inserted && !known) return false;
        if (!found) break;
        // One row per content: a row of another version written over a current one (a replace,
        // reported only as the new row) leaves the content without a current row.
        const std::string_view hash = reads.index_row.column_text_view(0);
        if (reads.index_row.column_int(1) != 0) {
          set.cover(IndexableSet::Cover::INDEX_ROW, changed.rowid, hash);
        } else {
          set.uncover_content(IndexableSet::Cover::INDEX_ROW, hash);
        }
        break;
      }
      case Table::CACHE_ROWS: {
        const bool known = set.uncover(IndexableSet::Cover::UNDECODABLE_ROW, changed.rowid);
        KV_ASSIGN(found, step_keyed(reads.cache_row, changed.rowid, {}, 3));
        if (!found && changed.inserted && !known) return false;
        if (found && reads.cache_row.column_int(1) != 0) {
          set.cover(IndexableSet::Cover::UNDECODABLE_ROW, changed.rowid, reads.cache_row.column_text_view(0));
        }
        break;
      }
    }
  }
  return true;
}

void IndexableContents::install(IndexableSet set) {
  set.finish_load();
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
  changed_rows_.clear();
}

}  // namespace kelvoran
