/*
 * Connects the page to the watcher manager: commands take a project id, bound its length, act on
 * that project's watcher and reply with its status. Starting and rescanning also need the
 * project's row, which is read under a short database lock; stopping and reading a status work
 * from the id alone. A rescan goes straight to reconciliation and replies with a scan summary
 * instead.
 */
#include "ipc/commands/watch_commands.hpp"

#include "analysis/ingest/reconciliation.hpp"
#include "analysis/ingest/scan_summary.hpp"
#include "core/limits.hpp"
#include "core/resolve_folder.hpp"
#include "database/record_access.hpp"
#include "watcher/watcher_manager.hpp"

namespace kelvoran::commands {
namespace {

ArgRead<std::string> read_project_id(const CommandArgs& args) { return args.required_text("projectId"); }

// The lock ends with this call, so neither starting a watcher nor scanning a folder holds the
// database through it.
Result<ProjectRecord> load_project_row(const AppState& state, const std::string& project_id) {
  auto lock = lock_database(*state.database);
  return load_project(lock, project_id);
}

Json status_json(const WatchStatus& status) { return serialize_watch_status(status); }

}  // namespace

CommandOutcome start_watching(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, read_project_id(args));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_ASSIGN(project, load_project_row(*state, project_id));
  auto started = state->watchers->start_watcher(project);
  // Remembered only after a successful start, so a failed one leaves the known roots as they were.
  // Restores that write check the project's root against this record.
  if (started) remember_project_root(*state->root_identities, project.id, project.root_path);
  return reply_with(std::move(started), status_json);
}

CommandOutcome stop_watching(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, read_project_id(args));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  // No row is loaded, so stopping does not depend on the project still being in the database.
  return reply_with(state->watchers->stop_watcher(project_id), status_json);
}

CommandOutcome get_watch_status(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, read_project_id(args));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  return status_json(state->watchers->current_watch_status(project_id));
}

CommandOutcome list_watch_statuses(const AppStateHandle& state, const CommandArgs&) {
  // Created as an array so that having no watchers replies with [] rather than null.
  Json statuses = Json::array();
  for (const WatchStatus& status : state->watchers->list_watch_statuses()) statuses.push_back(status_json(status));
  return statuses;
}

// Records what the folder holds, on this thread, while the project's watcher (if any) keeps
// running. The scan's events are not sent as activity and the watch status stays as it is.
CommandOutcome rescan_project(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, read_project_id(args));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_ASSIGN(project, load_project_row(*state, project_id));
  // The scan uses the resolved folder, not the stored path; a root that cannot be resolved ends
  // the command before anything is recorded.
  KV_ASSIGN(root, resolve_folder(project.root_path));
  KV_ASSIGN(scan, reconcile_project(*state->recorder, WatchedProject{project.id, root}));
  return scan_summary_json(scan.summary);
}

}  // namespace kelvoran::commands
