/*
 * Rebuilds a damaged or missing object from a file that still holds its exact bytes.
 * find_repair_candidates tests the object, gathers watched files and analysed artifacts known to
 * have carried the content, and hashes each one; it replaces nothing. repair_object takes the
 * chosen source, copies it into staging, hashes the copy, writes an account to disk, renames the
 * copy into place, tests the object again and records the outcome. That order must hold: no
 * replacement without a matching copy, and none without an account already written.
 */
#include "integrity/repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/archive_paths.hpp"
#include "core/clock.hpp"
#include "core/outside_file.hpp"
#include "core/project_key.hpp"
#include "database/record_id.hpp"
#include "integrity/maintenance_log.hpp"
#include "integrity/repair_account.hpp"

namespace kelvoran {
namespace {

// Sole owner of one file descriptor, closed on every way out of a scope. Copying is deleted
// because two owners would close the same number twice; -1 means there is nothing to close.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A source opened for reading, never through a final link and never waiting (a FIFO put in a
// file's place must not hang the repair). none: no regular file is there.
Result<std::optional<OutsideFile>> open_regular_source(const std::string& path) {
  auto opened = open_outside_file(path, FinalLink::Refuse);
  if (opened) return std::optional<OutsideFile>(std::move(*opened));
  if (opened.error().kind == ErrorKind::Invalid) return std::optional<OutsideFile>();
  // The failure carries only its text; what stands at the path tells a missing source (nothing
  // there, a link, a file where a folder was named) from one that cannot be read.
  struct stat st;
  // When lstat fails, ENOENT and ENOTDIR count as missing; when it succeeds, a link does. Anything
  // else, such as EACCES, keeps the error of the failed open.
  if (::lstat(path.c_str(), &st) != 0 ? errno == ENOENT || errno == ENOTDIR : S_ISLNK(st.st_mode)) {
    return std::optional<OutsideFile>();
  }
  return fail(std::move(opened.error()));
}

struct WatchedRow {
  std::string root;
  std::string current_path;
  std::string project_name;
};

// Finds active files with any snapshot of this content, not just their latest, so a file may have
// changed since and has to be hashed before use. DISTINCT folds several snapshots of one file into
// a single row.
Result<std::vector<WatchedRow>> load_watched_rows(const Database& database, const std::string& content_hash) {
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT DISTINCT p.root_path, f.current_path, p.name\n"
                               "FROM snapshots s\n"
                               "JOIN files f ON f.id = s.file_id\n"
                               "JOIN projects p ON p.id = f.project_id\n"
                               "WHERE s.content_hash = ?1 AND f.status = 'ACTIVE'"));
  KV_TRY(stmt.bind_text(1, content_hash));
  std::vector<WatchedRow> rows;
  for (;;) {
    KV_ASSIGN(more, stmt.step());
    if (!more) break;
    if (stmt.is_null(0) || stmt.is_null(1) || stmt.is_null(2)) {
      return fail(database_error("a watched file of this content has a null root, path or project name"));
    }
    rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
  }
  return rows;
}

struct ArtifactRow {
  std::string display_name;
  std::string source_path;
};

// The query already leaves out artifacts without a source path, so only the display name has to be
// tested for null.
Result<std::vector<ArtifactRow>> load_artifact_rows(const Database& database, const std::string& content_hash) {
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("SELECT display_name, source_path FROM artifacts\n"
                               "WHERE content_hash = ?1 AND source_path IS NOT NULL"));
  KV_TRY(stmt.bind_text(1, content_hash));
  std::vector<ArtifactRow> rows;
  for (;;) {
    KV_ASSIGN(more, stmt.step());
    if (!more) break;
    if (stmt.is_null(0)) return fail(database_error("an artifact of this content has no display name"));
    rows.push_back({stmt.column_text(0), stmt.column_text(1)});
  }
  return rows;
}

// A watched source is read only inside its project: a stored path that is absolute or climbs
// out of the root names nothing the project holds.
std::optional<std::string> watched_source_path(const WatchedRow& row) {
  if (row.current_path.empty() || row.current_path.front() == '/') return std::nullopt;
  return resolve_relative_path(row.root, row.current_path);
}

Result<std::vector<RepairCandidate>> gather_candidates(const Database& database, const std::string& content_hash) {
  KV_ASSIGN(watched, load_watched_rows(database, content_hash));
  std::vector<RepairCandidate> candidates;
  for (const auto& row : watched) {
    auto path = watched_source_path(row);
    // A path that does not resolve inside its project is skipped without an error and does not
    // count among the candidates examined.
    if (!path) continue;
    // Each candidate starts as UNVERIFIED; find_repair_candidates fills in the real state once it
    // has read the file.
    candidates.push_back({row.project_name + " / " + row.current_path, content_hash, *path, IntegrityState::unverified(),
                          RepairCandidateKind::WATCHED_FILE});
  }
  // The database gives watched files in no particular order; which of several verified sources
  // is chosen should not depend on that.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RepairCandidate& a, const RepairCandidate& b) { return a.description < b.description; });
  // Appended after the sort, so watched files stay ahead of artifacts. As the first verified
  // candidate wins, an artifact is chosen only when no watched file verifies.
  KV_ASSIGN(artifacts, load_artifact_rows(database, content_hash));
  for (const auto& row : artifacts) {
    candidates.push_back({row.display_name, content_hash, row.source_path, IntegrityState::unverified(),
                          RepairCandidateKind::ANALYSED_ARTIFACT});
  }
  return candidates;
}

// The count picks the grammar: 1 gives "1 candidate was examined", 3 gives "3 candidates were
// examined".
std::string none_verified_statement(size_t count) {
  return std::to_string(count) + (count == 1 ? " candidate was" : " candidates were") +
         " examined and none verified. KELVORAN will not reconstruct an object from bytes it has not proved are that "
         "object.";
}

// The result of a repair that replaced nothing. verified_after repeats the state the plan found,
// without a new test, so an object that was already intact comes back as VERIFIED with succeeded
// false. A refusal is a normal result, not an error, and leaves no row in the maintenance log.
RepairResult refusal(const RepairPlan& plan, std::optional<std::string> source, std::string statement) {
  RepairResult result;
  result.content_hash = plan.content_hash;
  result.succeeded = false;
  result.verified_after = plan.damage;
  result.source = std::move(source);
  result.bytes_written = 0;
  result.at = unix_millis();
  result.statement = "REFUSED. " + std::move(statement);
  return result;
}

// The object's shard folder, made when missing and opened without following a link: a link in
// its place could send the replacement anywhere.
Result<int> open_shard_folder(const std::string& root, const std::string& shard_name) {
  // The joined path serves the error messages; the folder itself is made and opened relative to
  // the root's descriptor.
  const std::string shard = root + "/" + shard_name;
  KV_TRY(create_folder_all(root));
  Descriptor root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return fail(io_error_at(root, errno));
  // EEXIST is accepted whatever stands there, since the open below decides whether it is a real
  // folder.
  if (::mkdirat(root_fd.get(), shard_name.c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_at(shard, errno));
  const int fd = ::openat(root_fd.get(), shard_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // With O_NOFOLLOW and O_DIRECTORY together, a link can be reported under either code, and a
    // plain file gives ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) {
      return fail(io_error_at_text(shard, "not a folder of the object store (a link or a file stands there)"));
    }
    return fail(io_error_at(shard, errno));
  }
  return fd;
}

// Moves the staged copy onto the object's place in one rename and makes the rename durable.
Status place_staged_copy(StagedObject& staged, const std::string& root, const std::string& content_hash,
                         const std::string& object_file) {
  // The first two characters name the folder and the rest the file: an identity starting "ab12"
  // goes to folder "ab", in a file whose name starts "12".
  const std::string shard_name = content_hash.substr(0, 2);
  auto shard_fd = open_shard_folder(root, shard_name);
  if (!shard_fd) {
    staged.discard();
    return fail(std::move(shard_fd.error()));
  }
  Descriptor shard(*shard_fd);
  const std::string file_name = content_hash.substr(2);
  // The target is named relative to the opened folder, so swapping the shard's path for a link
  // after the open cannot redirect the rename. An existing damaged object is replaced in the same
  // step, and a reader sees either the old file or the new one.
  if (::renameat(AT_FDCWD, staged.temp_path().c_str(), shard.get(), file_name.c_str()) != 0) {
    // Saved first, because the cleanup in discard may change errno.
    const int error = errno;
    staged.discard();
    return fail(io_error_at(object_file, error));
  }
  // Only after the rename has succeeded: the temporary name is gone by then, and the file now
  // belongs to the store.
  staged.release();
  ::fsync(shard.get());  // the rename stands either way; a failed sync only weakens durability
  return {};
}

}  // namespace

// Sorts a source into four states. CORRUPT here means only that the bytes are not this identity; a
// watched file that was edited since its snapshot ends up there too.
IntegrityState check_repair_source(const std::string& path, const std::string& content_hash) {
  auto opened = open_regular_source(path);
  if (!opened) return IntegrityState::unreadable(opened.error().display());
  if (!*opened) return IntegrityState::missing();
  // Read in full, but never past one byte beyond the size it has: a file that keeps growing is
  // read no further, and hashes to something else than the identity.
  auto digest = hash_descriptor((*opened)->fd.get(), path, read_limit_for((*opened)->size));
  if (!digest) return IntegrityState::unreadable(digest.error().display());
  if (digest->content_hash == content_hash) return IntegrityState::verified(digest->size);
  return IntegrityState::corrupt(content_hash, std::move(digest->content_hash), digest->size);
}

// Every outcome short of a database failure is a plan with a statement. chosen is set only when a
// source was read and hashed to the identity, and repair_object relies on that.
Result<RepairPlan> find_repair_candidates(const Database& database, const ObjectStore& store,
                                          const std::string& content_hash) {
  RepairPlan plan;
  plan.content_hash = content_hash;
  KV_ASSIGN(check, check_object_against_ledger(database, store, content_hash));
  plan.damage = std::move(check.integrity);
  if (plan.damage.kind == IntegrityKind::VERIFIED) {
    plan.statement = "This object's bytes already match its identity. There is nothing to repair.";
    return plan;
  }
  // The object test returns four states, so with VERIFIED handled above only UNREADABLE gets in
  // here, and its reason is filled in.
  if (plan.damage.kind != IntegrityKind::CORRUPT && plan.damage.kind != IntegrityKind::MISSING) {
    plan.statement = "These bytes could not be read (" + plan.damage.reason +
                     "), which is not the same as being wrong. KELVORAN will not overwrite an object it has not "
                     "established is damaged.";
    return plan;
  }
  KV_ASSIGN(candidates, gather_candidates(database, content_hash));
  plan.candidates = std::move(candidates);
  if (plan.candidates.empty()) {
    plan.statement =
        "No source under KELVORAN's custody carries this content. It cannot be rebuilt from anything KELVORAN can "
        "verify.";
    return plan;
  }
  // The loop goes on after a match, so the plan shows a tested state for every candidate. For the
  // states CORRUPT, VERIFIED, VERIFIED, chosen is 1.
  for (size_t i = 0; i < plan.candidates.size(); ++i) {
    auto& candidate = plan.candidates[i];
    candidate.integrity = check_repair_source(candidate.path, content_hash);
    if (!plan.chosen && candidate.integrity.kind == IntegrityKind::VERIFIED) plan.chosen = i;
  }
  if (plan.chosen) {
    plan.statement = "A verified source exists: " + plan.candidates[*plan.chosen].description +
                     ". Its bytes were read and hash to this exact identity, which is the only thing that makes it a "
                     "valid source. Rebuilding from it changes storage and nothing else.";
  } else {
    plan.statement = none_verified_statement(plan.candidates.size());
  }
  return plan;
}

// Refusals come back as results and failures as errors. An error does not always mean that the
// object is untouched: the second test and the log insert run after the replacement.
Result<RepairResult> repair_object(const Database& database, const ObjectStore& store, const std::string& content_hash,
                                   const RepairHooks& hooks) {
  KV_ASSIGN(plan, find_repair_candidates(database, store, content_hash));
  // Covers every plan without a source: an intact object, an unreadable one, no candidates, or
  // none that verified. The plan's statement becomes the refusal's text.
  if (!plan.chosen) return refusal(plan, std::nullopt, plan.statement);
  const RepairCandidate& source = plan.candidates[*plan.chosen];

  if (hooks.before_staging) hooks.before_staging(plan);
  // The source is opened afresh and may have changed since the plan hashed it, so the plan's
  // verdict is not enough to replace anything.
  KV_ASSIGN(opened, open_regular_source(source.path));
  if (!opened) return fail(io_error_at_text(source.path, "not a regular file any more"));
  // The plan read exactly the verified size; a copy that finds more is refused below by its hash.
  KV_ASSIGN(staged, stage_object(store.staging(), opened->fd.release(), source.path,
                                 read_limit_for(source.integrity.bytes)));
  // This is the deciding test, as it judges the staged bytes that will be moved into place and not
  // the source file.
  if (staged.content_hash() != content_hash) {
    const std::string staged_hash = staged.content_hash();
    staged.discard();
    return refusal(plan, source.description,
                   "The staged copy hashes to " + truncate_chars(staged_hash, 12) +
                       "\u2026 rather than to this object's identity, so nothing was replaced.");
  }
  KV_ASSIGN(object_file, object_path(store.root(), content_hash));
  const uint64_t written = staged.size();
  // The account goes to disk before the replacement becomes visible, so that a repair killed
  // before its row is written is still recorded at the next start.
  ObjectRepairRecord account{content_hash, plan.damage.kind, source.description, IntegrityKind::VERIFIED, true,
                             unix_millis(), new_record_id("mnt")};
  // The account carries the id made above, and the row inserted later uses the same one, so both
  // name one repair. If it cannot be written, the staged copy is dropped and the object stays as
  // it was.
  auto pending = write_pending_repair(store.root(), account);
  if (!pending) {
    staged.discard();
    return fail(std::move(pending.error()));
  }
  if (auto placed = place_staged_copy(staged, store.root(), content_hash, object_file); !placed) {
    // Nothing was replaced, so the account must not remain to be recorded as a repair.
    drop_pending_repair(*pending);
    return fail(std::move(placed.error()));
  }
  if (hooks.after_placement) hooks.after_placement(object_file);

  // Reads the object back from its final place; success is judged by this test and not by the
  // rename having worked.
  KV_ASSIGN(after, check_object_against_ledger(database, store, content_hash));
  RepairResult result;
  result.content_hash = content_hash;
  result.verified_after = std::move(after.integrity);
  result.succeeded = result.verified_after.kind == IntegrityKind::VERIFIED;
  result.source = source.description;
  result.bytes_written = written;
  result.at = unix_millis();
  // The account was created with the expected outcome. The row gets the one actually found, which
  // may be a failure.
  account.verification = result.verified_after.kind;
  account.succeeded = result.succeeded;
  account.at = result.at;
  // A row that cannot be written leaves the account for the next start to record.
  KV_TRY(record_object_repair(database, account));
  // Dropped only once the row exists, so at each moment after the replacement the repair is on
  // record in at least one of the two.
  drop_pending_repair(*pending);
  if (result.succeeded) {
    result.statement =
        "Repaired. The object now hashes to its identity. No file history changed, no snapshot changed, and nothing "
        "about what holds this content changed.";
  } else {
    result.statement = "The replacement was written and then failed verification (" +
                       std::string(integrity_tag(result.verified_after.kind)) + "). This is recorded rather than hidden.";
  }
  return result;
}

// The candidates' file paths are left out of the JSON. A watched file is still recognisable by its
// description, made of project name and relative path.
Json serialize_repair_plan(const RepairPlan& plan) {
  Json out = Json::object();
  out["content_hash"] = plan.content_hash;
  out["damage"] = serialize_integrity_state(plan.damage);
  Json candidates = Json::array();
  for (const auto& candidate : plan.candidates) {
    Json c = Json::object();
    c["kind"] = candidate.kind == RepairCandidateKind::WATCHED_FILE ? "WATCHED_FILE" : "ANALYSED_ARTIFACT";
    c["description"] = candidate.description;
    c["content_hash"] = candidate.content_hash;
    c["integrity"] = serialize_integrity_state(candidate.integrity);
    candidates.push_back(std::move(c));
  }
  out["candidates"] = std::move(candidates);
  // An index into the candidates array above. Presence is what is tested, so a choice of 0 is
  // written as 0 and not as null.
  out["chosen"] = plan.chosen ? Json(*plan.chosen) : Json(nullptr);
  out["statement"] = plan.statement;
  return out;
}

Json serialize_repair_result(const RepairResult& result) {
  Json out = Json::object();
  out["content_hash"] = result.content_hash;
  out["succeeded"] = result.succeeded;
  out["verified_after"] = serialize_integrity_state(result.verified_after);
  // Null when the repair was refused before a source was chosen; a staged copy that did not match
  // still names its source.
  out["source"] = result.source ? Json(*result.source) : Json(nullptr);
  out["bytes_written"] = result.bytes_written;
  out["at"] = result.at;
  out["statement"] = result.statement;
  return out;
}

}  // namespace kelvoran
