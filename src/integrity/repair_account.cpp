/*
 * Keeps one small JSON file for each repair in progress and turns leftovers into maintenance-log
 * rows. Writing creates the folder and file, fills the file, then syncs the file and its folder,
 * and returns the path that is later passed back for dropping. Settling lists the folder, parses
 * each file, looks for its row by id and checks the object again before it writes a row. The id
 * names the file and also finds the row, which keeps one repair from being recorded twice.
 */
#include "integrity/repair_account.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/file_read.hpp"
#include "core/file_sync.hpp"
#include "core/json.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::integrity::repair";
constexpr std::string_view kAccountSuffix = ".account";
// The folder may be removed as an empty folder between its creation and the file's; the write
// then tries again.
constexpr int kFolderAttempts = 3;
// An account is a few hundred bytes; anything larger was not written by a repair.
constexpr uint64_t kAccountLimit = 64 * 1024;

// CORRUPT and MISSING are the damage accepted here; another tag gives none, and parse_account then
// rejects the whole account.
std::optional<IntegrityKind> problem_from_tag(std::string_view tag) {
  if (tag == integrity_tag(IntegrityKind::CORRUPT)) return IntegrityKind::CORRUPT;
  if (tag == integrity_tag(IntegrityKind::MISSING)) return IntegrityKind::MISSING;
  return std::nullopt;
}

// The outcome is not part of the text, as the account is written before the rename; settle_account
// fills in verification and success. An absent source becomes null, which parse_account reads back
// as no source.
std::string account_text(const ObjectRepairRecord& record) {
  Json out = Json::object();
  out["id"] = record.id;
  out["content_hash"] = record.content_hash;
  out["problem"] = integrity_tag(record.problem);
  out["source"] = record.source ? Json(*record.source) : Json(nullptr);
  out["at"] = record.at;
  return dump_json(out);
}

// The account read back; none when it is not one this program wrote whole.
std::optional<ObjectRepairRecord> parse_account(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and fails
  // the first test below. Each key is tested before it is read, because indexing a const value
  // needs the key to exist.
  const Json in = Json::parse(text, nullptr, false);
  if (!in.is_object() || !in.contains("id") || !in["id"].is_string() || !in.contains("content_hash") ||
      !in["content_hash"].is_string() || !in.contains("problem") || !in["problem"].is_string() || !in.contains("at") ||
      !in["at"].is_number_integer()) {
    return std::nullopt;
  }
  const std::optional<IntegrityKind> problem = problem_from_tag(in["problem"].get<std::string>());
  if (!problem || !is_content_hash(in["content_hash"].get<std::string>())) return std::nullopt;
  ObjectRepairRecord record;
  record.id = in["id"].get<std::string>();
  record.content_hash = in["content_hash"].get<std::string>();
  record.problem = *problem;
  if (in.contains("source") && in["source"].is_string()) record.source = in["source"].get<std::string>();
  record.at = in["at"].get<int64_t>();
  return record;
}

// write may accept only part of the text, so the offset moves on by what was taken: 120 of 300
// bytes leaves 180 for the next call. A call interrupted by a signal is repeated.
Status write_all(int fd, const std::string& text, const std::string& path) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_at(path, errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// The account file, created new in the folder (made when missing, never through a link).
Result<int> create_account_file(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  // Each pass makes and opens the folder afresh. With three attempts, ENOENT after the mkdir
  // starts over on passes 0 and 1 and is the error on pass 2; other failures, such as an account
  // that already exists, end at once.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_at(folder, errno));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
      if (errno == ENOENT && attempt + 1 < kFolderAttempts) continue;
      return fail(io_error_at(folder, errno));
    }
    // Created relative to the opened folder, so replacing the folder's path after the open cannot
    // redirect the file. O_EXCL refuses to overwrite an account with the same id.
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(dir);
    if (fd >= 0) return fd;
    if (error == ENOENT && attempt + 1 < kFolderAttempts) continue;
    return fail(io_error_at(path, error));
  }
}

// All names are gathered before the caller removes files, so the folder does not change under
// readdir. A folder that cannot be opened counts as empty.
std::vector<std::string> pending_account_paths(const std::string& folder) {
  std::vector<std::string> paths;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return paths;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > kAccountSuffix.size() && name.ends_with(kAccountSuffix)) paths.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  return paths;
}

Result<bool> log_has_row(const Database& database, const std::string& id) {
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT EXISTS (SELECT 1 FROM maintenance_log WHERE id = ?1)"));
  KV_TRY(stmt.bind_text(1, id));
  KV_ASSIGN(row, stmt.step());
  return row && stmt.column_int(0) != 0;
}

// One pending account: recorded when its replacement is in place and verifies. Whether a row
// was written.
Result<bool> settle_account(const Database& database, const ObjectStore& store, const std::string& path) {
  auto text = read_file_up_to(path, kAccountLimit, 0, FinalLink::Refuse);
  const std::optional<ObjectRepairRecord> account = text ? parse_account(*text) : std::nullopt;
  if (!account) {
    log_warn(kTarget, "dropped an unreadable pending repair account", {{"path", path}});
    return false;
  }
  // The row can already exist if the program stopped after writing it but before dropping the
  // file. Returning false lets the caller drop the file without adding a second row.
  KV_ASSIGN(logged, log_has_row(database, account->id));
  if (logged) return false;
  // A check that fails to run is an error and keeps the account for later; a check that finds
  // anything but VERIFIED returns false, and the account is dropped.
  KV_ASSIGN(check, check_object_against_ledger(database, store, account->content_hash));
  if (check.integrity.kind != IntegrityKind::VERIFIED) return false;
  ObjectRepairRecord record = *account;
  record.verification = IntegrityKind::VERIFIED;
  record.succeeded = true;
  KV_TRY(record_object_repair(database, record));
  return true;
}

}  // namespace

std::string pending_repairs_folder(const std::string& objects_root) { return objects_root + "/.repairs"; }

Result<std::string> write_pending_repair(const std::string& objects_root, const ObjectRepairRecord& record) {
  const std::string folder = pending_repairs_folder(objects_root);
  const std::string name = record.id + std::string(kAccountSuffix);
  const std::string path = folder + "/" + name;
  KV_ASSIGN(fd, create_account_file(folder, name));
  // The content is synced before the folder entry that leads to it. If a step fails, the later
  // ones are skipped and the file is unlinked, so no partial account stays behind.
  Status written = write_all(fd, account_text(record), path);
  if (written) written = sync_descriptor(fd, path);
  ::close(fd);
  if (written) written = sync_folder(folder);
  if (!written) {
    ::unlink(path.c_str());
    return fail(std::move(written.error()));
  }
  return path;
}

void drop_pending_repair(const std::string& account_path) {
  if (::unlink(account_path.c_str()) != 0 && errno != ENOENT) {
    log_warn(kTarget, "could not remove a pending repair account",
             {{"error", io_error_at(account_path, errno).display()}});
  }
}

Result<uint64_t> record_pending_repairs(const Database& database, const ObjectStore& store) {
  uint64_t recorded = 0;
  for (const std::string& path : pending_account_paths(pending_repairs_folder(store.root()))) {
    // An error returns from here before the drop, so this account and those after it stay on disk,
    // while rows already written for earlier ones remain.
    KV_ASSIGN(wrote, settle_account(database, store, path));
    if (wrote) recorded += 1;
    drop_pending_repair(path);
  }
  return recorded;
}

}  // namespace kelvoran
