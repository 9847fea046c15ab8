/*
 * Copies the open database into a partial file, checks the copy, and only then gives it its final
 * name. The steps depend on their order: the copy is flushed and read back through a second
 * connection before the rename, and the folder is synced before older backups are pruned. A guard
 * object owns the partial file and its connection, so an early return on the way to the rename
 * cleans up both. The name test decides what pruning may see, and a partial file does not pass it.
 */
#include "database/backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "core/file_sync.hpp"
#include "core/utf8.hpp"
#include "database/statement.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::database::backup";
// Counter 0 is the name without a suffix, so one stamp has 1000 candidate names.
constexpr int kMaxCounter = 999;

// True when stat succeeds, so a folder or a link to an existing file takes a name as well.
bool examinable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Empty text is refused, which makes a missing number between two separators fail the name test.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Closes the copy's connection and removes the partial file unless the backup was completed.
class PartialCopy {
 public:
  explicit PartialCopy(std::string path) : path_(std::move(path)) {}
  // Closes before unlinking. When the copy never got as far as a file, the unlink fails and its
  // result is ignored.
  ~PartialCopy() {
    close_connection();
    if (!done_) ::unlink(path_.c_str());
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  const std::string& path() const { return path_; }
  // A reference to the pointer, so that sqlite3_open_v2 stores its handle here directly; SQLite
  // can hand one back even when the open fails, and it must still be closed.
  sqlite3*& connection() { return connection_; }
  // Resets the pointer, so the destructor's second call after an explicit close does nothing.
  void close_connection() {
    if (connection_) sqlite3_close_v2(connection_);
    connection_ = nullptr;
  }
  void completed() { done_ = true; }

 private:
  std::string path_;
  sqlite3* connection_ = nullptr;
  bool done_ = false;
};

// Reopens the file by path because SQLite wrote it through a handle of its own. An open
// interrupted by a signal is tried again.
Status sync_partial(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error_at(path, errno));
  auto synced = sync_descriptor(fd, path);
  ::close(fd);
  return synced;
}

// Needs a connection with no open transaction, since SQLite refuses VACUUM inside one. The inner
// scope ends the statement before the copy is flushed and opened.
Status make_verified_copy(sqlite3* db, PartialCopy& copy, int64_t from_version) {
  {
    KV_ASSIGN(vacuum, Statement::prepare(db, "VACUUM INTO ?1"));
    KV_TRY(vacuum.bind_text(1, copy.path()));
    KV_TRY(vacuum.execute());
  }
  KV_TRY(sync_partial(copy.path()));
  const int rc = sqlite3_open_v2(copy.path().c_str(), &copy.connection(), SQLITE_OPEN_READONLY, nullptr);
  // Without a handle there is no connection to ask for a message, so the bare result code is
  // reported.
  if (rc != SQLITE_OK) return fail(copy.connection() ? sqlite_error(copy.connection()) : sqlite_error_code(rc));
  KV_ASSIGN(integrity, check_backup_integrity(copy.connection()));
  if (integrity != "ok") {
    return fail(internal_error(fmt::format("the database backup failed its integrity check: {}", integrity)));
  }
  KV_ASSIGN(format, read_backup_format(copy.connection()));
  // VACUUM INTO carries user_version over, so a copy of a format 5 database must report 5.
  if (format != from_version) {
    return fail(internal_error(fmt::format("the database backup reports format {}, expected {}", format, from_version)));
  }
  copy.close_connection();
  return {};
}

// Compares by components without asking the file system: "/a//b/./c" equals "/a/b/c". A leading
// "." is kept, so "./a" differs from "a", and ".." and links are not resolved.
bool same_path(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto components = [](std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view piece = path.substr(start, end - start);
      if (!piece.empty() && !(piece == "." && !parts.empty())) parts.push_back(piece);
      start = end + 1;
    }
    return std::pair(path.starts_with('/'), parts);
  };
  return components(a) == components(b);
}

// Sorts newest first, with equal times settled by the higher name, and removes from index 3 on: of
// five backups, the last two go. The new backup is skipped even if its time sorts it among those,
// in which case four remain. A failed removal is logged and does not fail the backup.
void prune_backups(const std::string& folder, const std::string& keep_path) {
  std::vector<BackupEntry> entries = list_backups(folder);
  std::sort(entries.begin(), entries.end(), [](const BackupEntry& x, const BackupEntry& y) {
    if (x.modified.tv_sec != y.modified.tv_sec) return x.modified.tv_sec > y.modified.tv_sec;
    if (x.modified.tv_nsec != y.modified.tv_nsec) return x.modified.tv_nsec > y.modified.tv_nsec;
    return x.name > y.name;
  });
  for (size_t i = kBackupsKept; i < entries.size(); ++i) {
    const BackupEntry& entry = entries[i];
    if (same_path(entry.path, keep_path)) continue;
    if (::unlink(entry.path.c_str()) == 0) {
      log_info(kTarget, "removed an older database backup", {{"backup", entry.name}});
    } else {
      log_warn(kTarget, "could not remove an older database backup",
               {{"backup", entry.name}, {"error", os_error_text(errno)}});
    }
  }
}

}  // namespace

// "/data/kelvoran.db" gives "/data/backups"; a bare file name gives "./backups", relative to the
// working directory.
std::string backups_dir(const std::string& database_path) {
  const size_t slash = database_path.rfind('/');
  if (slash == std::string::npos) return "./backups";
  return database_path.substr(0, slash + 1) + "backups";
}

std::string partial_path(const std::string& path) { return path + ".partial"; }

// A sound database yields the single row "ok"; otherwise the first row describes a problem, so one
// step is enough.
Result<std::string> check_backup_integrity(sqlite3* copy) {
  KV_ASSIGN(stmt, Statement::prepare(copy, "PRAGMA integrity_check"));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("PRAGMA integrity_check returned no rows"));
  return stmt.column_text(0);
}

Result<int64_t> read_backup_format(sqlite3* copy) { return query_int(copy, "PRAGMA user_version"); }

// "kelvoran-v5-to-v7-1700-2.db" leaves "7-1700-2" after the prefix and suffix are cut, three
// groups; without the counter there are two. A lone "7" is refused for want of a stamp.
bool is_backup_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "kelvoran-v";
  constexpr std::string_view kMiddle = "-to-v";
  constexpr std::string_view kSuffix = ".db";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  const size_t middle = name.find(kMiddle);
  if (middle == std::string_view::npos || !all_digits(name.substr(0, middle))) return false;
  name.remove_prefix(middle + kMiddle.size());
  if (!name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  size_t groups = 0;
  size_t start = 0;
  // Running up to and including the size lets a trailing "-" produce an empty last piece, which is
  // refused.
  while (start <= name.size()) {
    size_t end = name.find('-', start);
    if (end == std::string_view::npos) end = name.size();
    if (!all_digits(name.substr(start, end - start))) return false;
    ++groups;
    start = end + 1;
  }
  return groups == 2 || groups == 3;
}

std::optional<BackupEntry> backup_modified_time(const std::string& folder, const std::string& name) {
  if (!is_valid_utf8(name) || !is_backup_file_name(name)) return std::nullopt;
  const std::string path = folder + "/" + name;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return BackupEntry{name, st.st_mtim, path};
}

std::vector<BackupEntry> list_backups(const std::string& folder) {
  std::vector<BackupEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  // The entries "." and ".." need no case of their own, as they fail the name test.
  while (const dirent* entry = ::readdir(dir)) {
    if (auto backup = backup_modified_time(folder, entry->d_name)) entries.push_back(std::move(*backup));
  }
  ::closedir(dir);
  return entries;
}

Result<std::string> backup_before_upgrade(sqlite3* db, const std::string& database_path, int64_t from_version,
                                          int64_t stamp_ms) {
  const std::string folder = backups_dir(database_path);
  KV_TRY(create_folder_all(folder));

  std::string chosen;
  for (int i = 0; i <= kMaxCounter && chosen.empty(); ++i) {
    const std::string name =
        i == 0 ? fmt::format("kelvoran-v{}-to-v{}-{}.db", from_version, kBackupTargetFormat, stamp_ms)
               : fmt::format("kelvoran-v{}-to-v{}-{}-{}.db", from_version, kBackupTargetFormat, stamp_ms, i);
    const std::string candidate = folder + "/" + name;
    // The partial name must be free too, so a leftover from an interrupted run is passed over
    // instead of being handed to VACUUM INTO.
    if (!examinable(candidate) && !examinable(partial_path(candidate))) chosen = candidate;
  }
  if (chosen.empty()) {
    return fail(internal_error(fmt::format("could not find a free name for a database backup in {}", folder)));
  }

  const std::string partial = partial_path(chosen);
  // SQLite takes the target path as UTF-8 text, so other bytes are refused before the copy starts.
  if (!is_valid_utf8(partial)) {
    return fail(invalid(fmt::format("the backup path {} cannot be passed to SQLite", utf8_lossy(partial))));
  }
  {
    PartialCopy copy(partial);
    KV_TRY(make_verified_copy(db, copy, from_version));
    if (::rename(partial.c_str(), chosen.c_str()) != 0) return fail(io_error_at(chosen, errno));
    // Set only after the rename succeeded; set earlier, a failed rename would leave the partial
    // file behind.
    copy.completed();
  }
  // The upgrade that follows relies on this copy; make its name durable before migrating.
  KV_TRY(sync_folder(folder));

  // Older backups go only once the new one's name is durable.
  prune_backups(folder, chosen);
  log_info(kTarget, "backed up the database before upgrading its format",
           {{"from", std::to_string(from_version)}, {"to", std::to_string(kBackupTargetFormat)}, {"backup", chosen}});
  return chosen;
}

}  // namespace kelvoran
