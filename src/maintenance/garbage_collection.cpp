#include "maintenance/garbage_collection.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/clock.hpp"
#include "logging/logger.hpp"
#include "maintenance/holders.hpp"
#include "maintenance/identity_keys.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::maintenance::gc";

std::string hash_prefix(std::string_view hash) { return std::string(hash.substr(0, 12)); }

// A descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The shard folder itself, never a link standing in its place.
Fd open_shard(const std::string& root, std::string_view hash) {
  const std::string shard = root + "/" + std::string(hash.substr(0, 2));
  return Fd(::open(shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Every read of a whole table goes a page of rows at a time, each page in a lock hold of its
// own, so that at a million rows no other thread waits behind one long read.
constexpr int64_t kRecordedRowsPerHold = 16384;

// What the collection needs to know about the objects table: every recorded identity, and the
// rows that say their bytes are kept while the walk found no file and nothing holds them.
struct RecordedRows {
  IdentitySet recorded;
  std::vector<StoredObjectEntry> fileless;
};

// What the recorded set is read against: the walked files and the held set.
struct WalkedAndHeld {
  const IdentitySet& walked;
  const IdentitySet& held;
};

// One page of objects rows after rowid `after`: the last rowid when a full page came back.
Result<std::optional<int64_t>> add_recorded_page(const Database& database, int64_t after, const WalkedAndHeld& seen,
                                                 RecordedRows& rows_read) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT rowid, content_hash, stored FROM objects WHERE rowid > ?1 ORDER BY rowid "
                               "LIMIT ?2"));
  KV_TRY(stmt.bind_int(1, after));
  KV_TRY(stmt.bind_int(2, kRecordedRowsPerHold));
  int64_t rows = 0;
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    rows += 1;
    after = stmt.column_int(0);
    const std::string_view hash = stmt.column_text_view(1);
    rows_read.recorded.add(hash);
    const std::optional<ContentKey> key = content_key(hash);
    if (key && stmt.column_int(2) != 0 && !seen.walked.contains(*key) && !seen.held.contains(*key)) {
      rows_read.fileless.push_back({std::string(hash), 0});
    }
  }
  if (rows < kRecordedRowsPerHold) return std::optional<int64_t>();
  return std::optional<int64_t>(after);
}

// The recorded set. A row written after its page was read is missed, so its content counts as
// an orphan, which is spared unless its file is old and which is re-checked for holders before
// it goes, as every removal is.
Result<RecordedRows> load_recorded_rows(const Database& database, const WalkedAndHeld& seen) {
  RecordedRows rows;
  std::optional<int64_t> after = std::numeric_limits<int64_t>::min();
  while (after) {
    KV_ASSIGN(next, add_recorded_page(database, *after, seen, rows));
    after = next;
  }
  rows.recorded.seal();
  return rows;
}

Result<int64_t> delete_object_row_locked(const DatabaseLock& lock, std::string_view content_hash) {
  KV_ASSIGN(stmt, lock.prepare("DELETE FROM objects WHERE content_hash = ?1"));
  KV_TRY(stmt.bind_text(1, content_hash));
  return stmt.execute();
}

// Whether an unrecorded file is old enough to be a write that will never be admitted.
bool orphan_is_old(const std::string& root, std::string_view hash) {
  if (!object_path(root, hash)) return false;
  const Fd shard = open_shard(root, hash);
  if (!shard.valid()) return false;
  struct stat st;
  if (::fstatat(shard.get(), std::string(hash.substr(2)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  if (st.st_mtim.tv_sec > now.tv_sec || (st.st_mtim.tv_sec == now.tv_sec && st.st_mtim.tv_nsec > now.tv_nsec)) {
    return false;  // a modification time in the future tells no age
  }
  int64_t elapsed = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(st.st_mtim.tv_sec);
  if (now.tv_nsec < st.st_mtim.tv_nsec) elapsed -= 1;  // whole seconds only
  return elapsed >= kOrphanAgeLimitSeconds;
}

// The stored object files by name alone. The collection reads a size only for what it removes,
// so the walk takes the file type from the directory entry and stats an
// entry only when the file system does not give one.
std::vector<StoredObjectEntry> list_object_names(const std::string& root) {
  std::vector<StoredObjectEntry> objects;
  const Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return objects;
  const int top_listing = ::dup(top.get());
  DIR* shards = top_listing >= 0 ? ::fdopendir(top_listing) : nullptr;
  if (!shards) {
    if (top_listing >= 0) ::close(top_listing);
    return objects;
  }
  while (const dirent* shard = ::readdir(shards)) {
    const std::string shard_name = shard->d_name;
    if (shard_name.size() != 2) continue;
    const int shard_fd = ::openat(top.get(), shard->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (shard_fd < 0) continue;
    DIR* dir = ::fdopendir(shard_fd);
    if (!dir) {
      ::close(shard_fd);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      std::string hash = shard_name + entry->d_name;
      if (!is_content_hash(hash)) continue;
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        regular = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      }
      if (regular) objects.push_back({std::move(hash), 0});
    }
    ::closedir(dir);
  }
  ::closedir(shards);
  return objects;
}

// The size of an object file now, 0 when it cannot be read.
uint64_t object_size_now(const std::string& root, std::string_view hash) {
  const Fd shard = open_shard(root, hash);
  struct stat st;
  if (!shard.valid() || ::fstatat(shard.get(), std::string(hash.substr(2)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

struct Candidate {
  const StoredObjectEntry* entry = nullptr;
  bool recorded = false;
  bool fileless = false;  // a row that says its bytes are kept, with no file in the walk
};

// The statements of one batch of removals, prepared once for the batch.
struct RemovalStatements {
  Statement held;
  Statement named;
  Statement delete_row;
  Statement mark_not_stored;

  static Result<RemovalStatements> prepare(const DatabaseLock& lock) {
    KV_ASSIGN(held, lock.prepare(kHeldTestQuery));
    KV_ASSIGN(named, lock.prepare("SELECT EXISTS (SELECT 1 FROM snapshots WHERE content_hash = ?1)"));
    KV_ASSIGN(delete_row, lock.prepare("DELETE FROM objects WHERE content_hash = ?1"));
    KV_ASSIGN(mark, lock.prepare("UPDATE objects SET stored = 0 WHERE content_hash = ?1"));
    return RemovalStatements{std::move(held), std::move(named), std::move(delete_row), std::move(mark)};
  }
};

Result<bool> held_now(Statement& held, std::string_view hash) {
  KV_TRY(held.reset());
  KV_TRY(held.bind_text(1, hash));
  KV_ASSIGN(row, held.step());
  if (!row) return fail(database_error("Query returned no rows"));
  return held.column_int(0) > 0;
}

Status mark_not_stored(Statement& mark, std::string_view content_hash) {
  KV_TRY(mark.reset());
  KV_TRY(mark.bind_text(1, content_hash));
  KV_ASSIGN(changed, mark.execute());
  (void)changed;
  return {};
}

// The row of content that snapshot rows (released ones) still name cannot go: the foreign key
// keeps it. It stays and says its bytes are not kept, so nothing reports that content as
// missing; recording the same bytes again sets it back to 1. Other rows are deleted.
void clear_object_row(RemovalStatements& statements, std::string_view content_hash) {
  Statement& named = statements.named;
  bool still_named = false;
  if (named.reset() && named.bind_text(1, content_hash)) {
    const Result<bool> row = named.step();
    still_named = row && *row && named.column_int(0) != 0;
  }
  if (!still_named) {
    Statement& row = statements.delete_row;
    Status ready = row.reset();
    if (ready) ready = row.bind_text(1, content_hash);
    const Result<int64_t> changed = ready ? row.execute() : Result<int64_t>(fail(ready.error()));
    if (changed) return;
    log_warn(kTarget, "deleted an object but could not clear its ledger row", {{"error", changed.error().display()}});
  }
  const Status marked = mark_not_stored(statements.mark_not_stored, content_hash);
  // The row that stays must say its bytes are gone; when it cannot, the ledger is as wrong as a
  // row that could not be deleted, so it is reported the same way (once per object).
  if (!marked && still_named) {
    log_warn(kTarget, "deleted an object but could not clear its ledger row", {{"error", marked.error().display()}});
  }
}

// Whether the object file of `hash` is known not to exist: its shard folder or the file itself
// is reported missing. Any other answer (a link in the shard's place, a refused read) tells
// nothing.
bool surely_absent(const std::string& root, std::string_view hash) {
  const Fd shard = open_shard(root, hash);
  if (!shard.valid()) return errno == ENOENT;
  struct stat st;
  return ::fstatat(shard.get(), std::string(hash.substr(2)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// A removal whose row change is written and waits for the batch's commit before its file goes.
struct SettledRemoval {
  const Candidate* candidate = nullptr;
  uint64_t size_now = 0;
  std::string failure{};  // why it cannot go: nothing was changed for it
};

// The first step of one removal, within the caller's lock hold and transaction: the live
// holders are asked again, the size is read and the row change is written. The file stays until
// the row change is committed, so a kill at any point leaves either the row and its file, or a
// file that no row claims (which a later collection removes), never a row claiming bytes that
// are gone. A candidate without a file (left so by an older crash) has only its row to clear.
Result<std::optional<SettledRemoval>> settle_removal(RemovalStatements& statements, const ObjectStore& store,
                                                     const Candidate& candidate) {
  const std::string& hash = candidate.entry->content_hash;
  KV_ASSIGN(held, held_now(statements.held, hash));
  if (held) {
    log_event(LogLevel::Debug, kTarget, "object gained a reference during collection; keeping it",
              {{"hash", hash_prefix(hash)}});
    return std::optional<SettledRemoval>();
  }
  if (candidate.fileless) {
    // Only a row whose file is surely not there is cleared: a file that appeared after the walk,
    // or one behind a shard folder the walk does not enter, is left as it is.
    if (!surely_absent(store.root(), hash)) return std::optional<SettledRemoval>();
    clear_object_row(statements, hash);
    return std::optional<SettledRemoval>(SettledRemoval{&candidate, 0, {}});
  }
  auto path = object_path(store.root(), hash);
  if (!path) return std::optional<SettledRemoval>(SettledRemoval{&candidate, 0, path.error().display()});
  uint64_t size_now = 0;
  const Fd shard = open_shard(store.root(), hash);
  if (const int error = errno; !shard.valid() && error != ENOENT) {
    return std::optional<SettledRemoval>(SettledRemoval{&candidate, 0, io_error_at(*path, error).display()});
  }
  struct stat st;
  if (shard.valid() && ::fstatat(shard.get(), hash.substr(2).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    size_now = static_cast<uint64_t>(st.st_size);
  }
  if (candidate.recorded) clear_object_row(statements, hash);
  return std::optional<SettledRemoval>(SettledRemoval{&candidate, size_now, {}});
}

// The second step, after the commit and still within the hold: the walked entry is unlinked
// (the file itself, through its real shard folder) before any writer can commit a holder that
// saw the file present. A file that is already gone counts as deleted; one that cannot be
// unlinked is a failure and frees nothing (its row already says it is not kept, so a later
// collection tries again).
void unlink_settled(const ObjectStore& store, const SettledRemoval& settled, GarbageCollectionResult& result) {
  const Candidate& candidate = *settled.candidate;
  const std::string& hash = candidate.entry->content_hash;
  if (!settled.failure.empty()) {
    result.failures.push_back(hash_prefix(hash) + ": " + settled.failure);
    return;
  }
  if (!candidate.fileless) {
    const Fd shard = open_shard(store.root(), hash);
    const bool unlinked = shard.valid() && ::unlinkat(shard.get(), hash.substr(2).c_str(), 0) == 0;
    if (const int error = errno; !unlinked && error != ENOENT) {
      result.failures.push_back(hash_prefix(hash) + ": " + io_error_at(*object_path(store.root(), hash), error).display());
      return;
    }
  }
  (candidate.recorded ? result.objects_deleted : result.orphans_deleted) += 1;
  result.bytes_freed += static_cast<int64_t>(std::max(candidate.entry->size, settled.size_now));
}

// Removals go in batches of one lock hold each, and within a hold in rounds of one transaction
// each: every re-check and row change of a round is written and committed, and only then are the
// round's files unlinked, still in the same hold. A batch ends after kRemovalBatch removals or,
// at the end of a round, once its hold has lasted kBatchHoldBudget, whichever comes first: on a
// slow or busy disk an unlink can take a millisecond or more, and the batches then grow shorter
// rather than the holds longer (a round's unlinks are the most a hold runs past its budget). The
// lock serves whoever asked during a batch before the next one, so others wait for one batch at
// most.
constexpr size_t kRemovalBatch = 128;
constexpr size_t kRemovalRound = 16;
constexpr auto kBatchHoldBudget = std::chrono::milliseconds(20);

// One round: its row changes committed, then its files unlinked. A failed re-check or commit
// rolls the round back with its files all in place.
Status remove_round(const DatabaseLock& lock, RemovalStatements& statements, const ObjectStore& store,
                    std::span<const Candidate> round, GarbageCollectionResult& result) {
  KV_ASSIGN(transaction, Transaction::begin(lock));
  std::vector<SettledRemoval> settled;
  for (const Candidate& candidate : round) {
    KV_ASSIGN(removal, settle_removal(statements, store, candidate));
    if (removal) settled.push_back(std::move(*removal));
  }
  KV_TRY(transaction.commit());
  for (const SettledRemoval& removal : settled) unlink_settled(store, removal, result);
  return {};
}

// The candidates handled, at least one.
Result<size_t> remove_batch(const Database& database, const ObjectStore& store, std::span<const Candidate> batch,
                            size_t batch_number, const CollectionHooks& hooks, GarbageCollectionResult& result) {
  database.count_query();
  auto lock = lock_database(database);
  if (hooks.in_batch_hold) hooks.in_batch_hold(batch_number);
  const MonotonicInstant until = MonotonicClock::now() + kBatchHoldBudget;
  KV_ASSIGN(statements, RemovalStatements::prepare(lock));
  size_t handled = 0;
  while (handled < batch.size() && (handled == 0 || MonotonicClock::now() < until)) {
    const size_t count = std::min(kRemovalRound, batch.size() - handled);
    KV_TRY(remove_round(lock, statements, store, batch.subspan(handled, count), result));
    handled += count;
  }
  return handled;
}

// The counter repair goes a page of objects rows at a time; each page is counted through the
// content-hash index and corrected in one transaction of one hold.
constexpr int64_t kRepairRowsPerHold = 2048;

struct RepairPage {
  std::optional<int64_t> next_after;  // none once the table is read to its end
  int64_t repaired = 0;
};

Result<RepairPage> repair_reference_count_page(const Database& database, int64_t after) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(transaction, Transaction::begin(lock));
  std::vector<std::pair<std::string, int64_t>> drifted;
  RepairPage page;
  int64_t rows = 0;
  {
    KV_ASSIGN(read, lock.prepare("SELECT o.rowid, o.content_hash, o.ref_count, (SELECT COUNT(*) FROM snapshots s "
                                 "WHERE s.content_hash = o.content_hash) FROM objects o WHERE o.rowid > ?1 "
                                 "ORDER BY o.rowid LIMIT ?2"));
    KV_TRY(read.bind_int(1, after));
    KV_TRY(read.bind_int(2, kRepairRowsPerHold));
    while (true) {
      KV_ASSIGN(row, read.step());
      if (!row) break;
      rows += 1;
      after = read.column_int(0);
      const int64_t named = read.column_int(3);
      if (read.column_int(2) != named) drifted.emplace_back(read.column_text(1), named);
    }
  }
  if (!drifted.empty()) {
    KV_ASSIGN(update, lock.prepare("UPDATE objects SET ref_count = ?2 WHERE content_hash = ?1"));
    for (const auto& [hash, named] : drifted) {
      KV_TRY(update.reset());
      KV_TRY(update.bind_text(1, hash));
      KV_TRY(update.bind_int(2, named));
      KV_TRY(update.execute());
    }
  }
  KV_TRY(transaction.commit());
  page.repaired = static_cast<int64_t>(drifted.size());
  if (rows == kRepairRowsPerHold) page.next_after = after;
  return page;
}

// Every ref_count set to the number of snapshot rows naming its content (stored or released);
// only the rows that differ are written. The number of rows changed.
Result<int64_t> repair_reference_counts(const Database& database) {
  int64_t repaired = 0;
  std::optional<int64_t> after = std::numeric_limits<int64_t>::min();
  while (after) {
    KV_ASSIGN(page, repair_reference_count_page(database, *after));
    repaired += page.repaired;
    after = page.next_after;
  }
  return repaired;
}

}  // namespace

Result<int64_t> delete_object_row(const Database& database, std::string_view content_hash) {
  database.count_query();
  auto lock = lock_database(database);
  return delete_object_row_locked(lock, content_hash);
}

Result<GarbageCollectionResult> run_garbage_collection(const Database& database, const ObjectStore& store,
                                                       bool dry_run, const CollectionHooks& hooks) {
  std::vector<StoredObjectEntry> walk = list_object_names(store.root());
  IdentitySet walked;
  for (const StoredObjectEntry& entry : walk) walked.add(entry.content_hash);
  walked.seal();
  KV_ASSIGN(held, load_held_identities_in_parts(database));
  KV_ASSIGN(rows, load_recorded_rows(database, WalkedAndHeld{walked, held}));
  const IdentitySet& recorded = rows.recorded;

  GarbageCollectionResult result;
  result.dry_run = dry_run;
  std::vector<Candidate> candidates;
  for (StoredObjectEntry& entry : walk) {
    const std::optional<ContentKey> key = content_key(entry.content_hash);  // the walk lists only hashes
    if (!key || held.contains(*key)) continue;
    const bool is_recorded = recorded.contains(*key);
    if (!is_recorded && !orphan_is_old(store.root(), entry.content_hash)) {
      result.orphans_retained += 1;
      continue;
    }
    entry.size = object_size_now(store.root(), entry.content_hash);  // as walked, before any removal
    if (dry_run) {
      (is_recorded ? result.objects_deleted : result.orphans_deleted) += 1;
      result.bytes_freed += static_cast<int64_t>(entry.size);
      continue;
    }
    candidates.push_back(Candidate{&entry, is_recorded});
  }
  // A row that says its bytes are kept when no file is there and nothing holds the content was
  // left by a removal cut short: nothing is lost by clearing it, as a removal whose file was
  // already gone does.
  for (const StoredObjectEntry& entry : rows.fileless) {
    if (dry_run) {
      result.objects_deleted += 1;
      continue;
    }
    candidates.push_back(Candidate{&entry, true, true});
  }
  size_t hooked = 0;  // each candidate's hook runs once, before the hold that removes it
  for (size_t first = 0, number = 0; first < candidates.size(); ++number) {
    const size_t end = std::min(first + kRemovalBatch, candidates.size());
    for (; hooks.before_removal && hooked < end; ++hooked) hooks.before_removal(candidates[hooked].entry->content_hash);
    KV_ASSIGN(handled, remove_batch(database, store, std::span<const Candidate>(candidates.data() + first, end - first),
                                    number, hooks, result));
    first += handled;
  }
  if (dry_run) return result;

  KV_ASSIGN(repaired, repair_reference_counts(database));
  result.ledger_repaired = repaired;
  (void)remove_empty_shard_folders(store.root());
  log_info(kTarget, "garbage collection complete",
           {{"objects", std::to_string(result.objects_deleted)},
            {"orphans", std::to_string(result.orphans_deleted)},
            {"bytes", std::to_string(result.bytes_freed)},
            {"repaired", std::to_string(result.ledger_repaired)},
            {"failures", std::to_string(result.failures.size())}});
  return result;
}

int64_t remove_empty_shard_folders(const std::string& objects_root) {
  const Fd root(::open(objects_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return 0;
  const int listing_fd = ::dup(root.get());
  if (listing_fd < 0) return 0;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return 0;
  }
  std::vector<std::string> empty;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == ".tmp") continue;
    struct stat st;
    if (::fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const int shard_fd = ::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (shard_fd < 0) continue;
    DIR* shard = ::fdopendir(shard_fd);
    if (!shard) {
      ::close(shard_fd);
      continue;
    }
    bool has_entry = false;
    while (const dirent* inner = ::readdir(shard)) {
      const std::string_view inner_name = inner->d_name;
      if (inner_name != "." && inner_name != "..") {
        has_entry = true;
        break;
      }
    }
    ::closedir(shard);
    if (!has_entry) empty.push_back(name);
  }
  ::closedir(listing);
  int64_t removed = 0;
  for (const std::string& name : empty) {
    // rmdir only: a folder that gained an entry meanwhile is simply not removed.
    if (::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) == 0) removed += 1;
  }
  return removed;
}

std::string write_garbage_collection_result(const GarbageCollectionResult& result) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member("objects_deleted", result.objects_deleted);
  out.member("bytes_freed", result.bytes_freed);
  out.member("orphans_deleted", result.orphans_deleted);
  out.member("orphans_retained", result.orphans_retained);
  out.member("ledger_repaired", result.ledger_repaired);
  out.key("failures");
  out.begin_array();
  for (const std::string& failure : result.failures) out.string(failure);
  out.end_array();
  out.member("dry_run", result.dry_run);
  out.end_object();
  return text;
}

}  // namespace kelvoran
