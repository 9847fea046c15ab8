#include "ipc/commands/project_commands.hpp"

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/limits.hpp"
#include "core/path_text.hpp"
#include "core/resolve_folder.hpp"
#include "core/utf8.hpp"
#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "database/records.hpp"
#include "ipc/commands/project_deletion.hpp"
#include "logging/logger.hpp"
#include "replay/project_stats.hpp"
#include "watcher/watch_status.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::ipc::commands";

std::string canonical_or(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Result<std::string> trimmed_name(const std::string& name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail(invalid("project name cannot be empty"));
  return std::string(trimmed);
}

// The new project's watcher starts at once, on the folder as resolved; its first status is the reply's.
Result<WatchStatus> start_watching_new_project(const AppState& state, ProjectRecord project,
                                               const std::string& root) {
  project.root_path = root;
  return state.watchers->start_watcher(project);
}

// A project about to be deleted stops being watched first.
Status stop_watching_project(const AppState& state, const std::string& project_id) {
  KV_TRY(state.watchers->stop_watcher(project_id));
  return {};
}

Result<std::optional<ProjectRecord>> project_on_folder(const DatabaseLock& lock, const std::string& root) {
  KV_ASSIGN(stmt, lock.prepare(std::string("SELECT ") + PROJECT_COLUMNS + " FROM projects WHERE root_path = ?1"));
  KV_TRY(stmt.bind_text(1, root));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<ProjectRecord>();
  return std::optional<ProjectRecord>(map_project_row(stmt));
}

Result<ProjectRecord> insert_project(const AppState& state, const std::string& name, const std::string& root) {
  auto lock = lock_database(*state.database);
  KV_ASSIGN(trimmed, trimmed_name(name));
  KV_ASSIGN(existing, project_on_folder(lock, root));
  if (existing) {
    return fail(conflict(fmt::format("'{}' is already watched by the project \"{}\"", root, existing->name)));
  }
  ProjectRecord record;
  record.id = new_record_id("prj");
  record.name = std::move(trimmed);
  record.root_path = root;
  record.created_at = unix_millis();
  record.updated_at = record.created_at;
  KV_ASSIGN(insert, lock.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at, last_scan_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, NULL)"));
  KV_TRY(insert.bind_text(1, record.id));
  KV_TRY(insert.bind_text(2, record.name));
  KV_TRY(insert.bind_text(3, record.root_path));
  KV_TRY(insert.bind_int(4, record.created_at));
  KV_TRY(insert.bind_int(5, record.updated_at));
  KV_TRY(insert.execute());
  return record;
}

Result<ProjectRecord> load_project_locked(const AppState& state, const std::string& project_id) {
  auto lock = lock_database(*state.database);
  return load_project(lock, project_id);
}

// Runs an aggregate query bound with ?1 = the project id; the statement is left on its one row.
}  // namespace

Status check_folder_outside_archive(const std::string& root, const std::string& archive_dir) {
  std::string inner = canonical_or(root);
  std::string outer = canonical_or(archive_dir);
  if (inner.empty() || outer.empty()) {
    inner = root;
    outer = archive_dir;
  }
  if (path_within(inner, outer)) return fail(invalid("that folder is KELVORAN's own storage; choose a different one"));
  if (path_within(outer, inner)) {
    return fail(invalid(
        "that folder contains KELVORAN's own archive, so KELVORAN would record its own writes; choose a folder that "
        "does not contain it"));
  }
  return {};
}

namespace commands {

CommandOutcome create_project(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(name, args.required_text("name"));
  KV_ASSIGN(root_path, args.required_text("rootPath"));
  KV_TRY(check_text_length("name", name, kNameLimitBytes));
  KV_TRY(check_text_length("root_path", root_path, kPathLimitBytes));
  // The system would read the path only up to a NUL, so the folder made a project would not be
  // the one named.
  if (holds_nul(root_path)) return fail(invalid(utf8_lossy(root_path) + " is not a folder"));
  KV_ASSIGN(root, resolve_folder(root_path));
  KV_TRY(check_folder_outside_archive(root, state->paths.data_dir));
  // The root is stored as text and watched and restored from that text after a restart: a path
  // whose bytes are not UTF-8 would be stored repaired and name a folder that does not exist.
  if (!is_valid_utf8(root)) {
    return std::unexpected(invalid(fmt::format(
        "the path of {} is not valid UTF-8 text, so KELVORAN could not find the folder again after a restart; "
        "rename it (or the folders above it) first",
        utf8_lossy(root))));
  }
  const std::string& root_text = root;

  KV_ASSIGN(record, insert_project(*state, name, root_text));
  log_info(kTarget, "created project", {{"project", record.id}, {"path", root_text}});
  remember_project_root(*state->root_identities, record.id, root);

  KV_ASSIGN(status, start_watching_new_project(*state, record, root));
  Json created = Json::object();
  created["project"] = serialize_project(record);
  created["status"] = serialize_watch_status(status);
  return created;
}

CommandOutcome list_projects(const AppStateHandle& state, const CommandArgs&) {
  Json list = Json::array();
  auto lock = lock_database(*state->database);
  KV_ASSIGN(stmt, lock.prepare(std::string("SELECT ") + PROJECT_COLUMNS + " FROM projects ORDER BY created_at DESC"));
  for (;;) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    list.push_back(serialize_project(map_project_row(stmt)));
  }
  return list;
}

CommandOutcome get_project(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_ASSIGN(record, load_project_locked(*state, project_id));
  return serialize_project(record);
}

CommandOutcome rename_project(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(name, args.required_text("name"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_TRY(check_text_length("name", name, kNameLimitBytes));
  {
    auto lock = lock_database(*state->database);
    KV_ASSIGN(trimmed, trimmed_name(name));
    KV_ASSIGN(update, lock.prepare("UPDATE projects SET name = ?2, updated_at = ?3 WHERE id = ?1"));
    KV_TRY(update.bind_text(1, project_id));
    KV_TRY(update.bind_text(2, trimmed));
    KV_TRY(update.bind_int(3, unix_millis()));
    KV_ASSIGN(changed, update.execute());
    if (changed == 0) return std::unexpected(not_found("project " + project_id));
  }
  KV_ASSIGN(record, load_project_locked(*state, project_id));
  return serialize_project(record);
}

CommandOutcome delete_project(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_TRY(stop_watching_project(*state, project_id));
  {
    auto lock = lock_database(*state->database);
    KV_ASSIGN(deleted, delete_project_rows(lock, project_id));
    if (!deleted) return std::unexpected(not_found("project " + project_id));
  }
  state->database->write_back_log();
  state->recorder->departures().drop_project(project_id);
  log_info(kTarget, "deleted project", {{"project", project_id}});
  return reply_with_unit();
}

CommandOutcome select_folder(const AppStateHandle& state, const CommandArgs&) {
  const std::optional<std::string> chosen = state->shell->choose_folder(kFolderChooserTitle);
  // A chooser may hand back something that is not a local path (a URI of a remote place).
  if (!chosen || chosen->empty() || chosen->front() != '/') return Json(nullptr);
  return Json(utf8_lossy(*chosen));
}

CommandOutcome get_project_stats(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  if (!state->history) {
    auto lock = lock_database(*state->database);
    return reply_with(project_stats_from_database(lock, project_id), serialize_project_stats);
  }
  // Counted from the mirror: the statements would hold the lock for seconds on a large archive.
  {
    auto lock = lock_database(*state->database);
    KV_ASSIGN(mirror, state->history->ready(lock, project_id));
    if (mirror) return reply_with(project_stats_from_mirror(*mirror), serialize_project_stats);
  }
  // Not mirrored in full yet: counted by readers of their own. While a load of the mirror runs in
  // the background (the page's first look at a project: start-up and the timeline start one),
  // that is done aside from the command thread so the calls queued behind go on; otherwise here,
  // so synchronous calls still reply in call order.
  // The page's first request for the project shown first takes the figures counted from
  // start-up, unless a row they counted changed since.
  auto count = [state, project_id]() -> CommandOutcome {
    if (state->stats_ahead) {
      if (auto ahead = state->stats_ahead->take(project_id)) return serialize_project_stats(*ahead);
    }
    return reply_with(project_stats_apart(*state->database, *state->history, project_id), serialize_project_stats);
  };
  const bool ahead_counting = state->stats_ahead && state->stats_ahead->holds(project_id) && state->stats_ahead->counting();
  if (state->history->loading_in_background() || ahead_counting) return CommandValue::aside(std::move(count));
  return count();
}

}  // namespace commands
}  // namespace kelvoran
