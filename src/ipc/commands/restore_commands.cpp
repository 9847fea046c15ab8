/*
 * Each command reads its arguments, loads the project or snapshot they name, calls the restore or
 * export function and serialises the result for the page. Commands that write into a project load
 * it through load_writable_project, which first checks the root folder; planning and preview use
 * load_project_root alone. Restoring one version also publishes the recorded events once it has
 * succeeded. Database locks taken here are held only for short reads, never across a restore.
 */
#include "ipc/commands/restore_commands.hpp"

#include "analysis/ingest/activity_batch.hpp"
#include "core/limits.hpp"
#include "database/record_access.hpp"
#include "logging/logger.hpp"
#include "ipc/commands/restore_arguments.hpp"
#include "restore/project_restore.hpp"
#include "restore/restore_apply.hpp"
#include "restore/restore_planning.hpp"
#include "restore/snapshot_export.hpp"

namespace kelvoran::commands {

namespace {

constexpr const char* kRestoreCommandsTarget = "kelvoran_lib::ipc::commands";

// Shared by both writing commands, so a single restore and a project restore work with the same
// destination locks, which export_snapshot is given as well.
RestoreContext restore_context(const AppState& state) {
  return RestoreContext{*state.database, *state.store, *state.recorder, *state.destination_locks};
}

// The project a restore writes into, refused when its root path no longer names its folder.
Result<WatchedProject> load_writable_project(const AppState& state, const std::string& project_id) {
  // Declared outside the block so that the path outlives the lock: the root check that follows
  // runs with the database released.
  std::string root_path;
  {
    auto lock = lock_database(*state.database);
    KV_ASSIGN(project, load_project(lock, project_id));
    root_path = std::move(project.root_path);
  }
  // Consults the same root_identities that start_watching fills. It comes before
  // load_project_root, so a refused root ends the command before a project to write into is
  // returned.
  KV_TRY(check_project_root(*state.root_identities, project_id, root_path));
  return load_project_root(*state.database, project_id);
}

// The instant is the page's timestamp exactly as given; the restore functions receive it
// unchanged.
struct ProjectInstant {
  WatchedProject project;
  int64_t at = 0;
};

// The arguments both project restore commands read, and the project they name.
std::expected<ProjectInstant, CommandFailure> read_project_instant(const AppStateHandle& state,
                                                                   const CommandArgs& args, bool writes) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(timestamp, args.required_int<int64_t>("timestamp"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  // The writes flag picks the loader: apply_project_restore passes true and gets the root check,
  // preview_project_restore passes false and does without it.
  KV_ASSIGN(project, writes ? load_writable_project(*state, project_id) : load_project_root(*state->database, project_id));
  return ProjectInstant{std::move(project), timestamp};
}

// The page follows the archive through activity, so the restore's events are published as the
// watcher publishes what it records (the watcher itself absorbs the restore's own write).
void publish_restore_activity(const AppState& state, const RestoreOutcome& outcome) {
  // With nothing recorded or nobody to notify, this returns before taking the database lock.
  if (outcome.recorded_event_ids.empty() || !state.notifier) return;
  std::vector<HistoryEvent> events;
  {
    auto lock = lock_database(*state.database);
    auto loaded = load_events_by_ids(lock, outcome.recorded_event_ids);
    // The restore has already happened by now, so a failed read-back costs only the publication;
    // the command still replies with the outcome.
    if (!loaded) {
      log_warn(kRestoreCommandsTarget, "could not read back the restore's events to publish them",
               {{"error", loaded.error().display()}});
      return;
    }
    events = std::move(*loaded);
  }
  // Emitted after the block above has released the lock, so the notifier does not run with the
  // database held.
  state.notifier->emit_activity(activity_batch_json(ActivityBatch{outcome.project_id, std::move(events)}));
}

}  // namespace

// Writes nothing into the project: the serialised plan goes to the page, which hands it back as
// the "plan" argument of apply_restore.
CommandOutcome plan_restore(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  KV_ASSIGN(project, load_project_root(*state->database, project_id));
  return reply_with(plan_restore_for(*state->database, *state->store, project, snapshot_id), serialize_restore_plan);
}

CommandOutcome apply_restore(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(plan, args.required<RestorePlan>("plan"));
  KV_ASSIGN(mode, args.required<RestoreMode>("mode"));
  KV_ASSIGN(copy_path, args.optional_text("copyPath"));
  // The plan has been through the page, so its contents are checked again before its project_id is
  // used to look anything up.
  KV_TRY(check_restore_arguments(plan, copy_path));
  KV_ASSIGN(project, load_writable_project(*state, plan.project_id));
  auto outcome = apply_restore_plan(restore_context(*state), project, plan, mode, copy_path);
  // Must come before the reply, which moves the outcome away. A failed restore publishes nothing.
  if (outcome) publish_restore_activity(*state, *outcome);
  return reply_with(std::move(outcome), serialize_restore_outcome);
}

CommandOutcome preview_project_restore(const AppStateHandle& state, const CommandArgs& args) {
  auto asked = read_project_instant(state, args, false);
  if (!asked) return std::unexpected(std::move(asked.error()));
  return reply_with(preview_restore_entries(*state->database, *state->store, asked->project, asked->at),
                    serialize_project_restore_preview);
}

CommandOutcome apply_project_restore(const AppStateHandle& state, const CommandArgs& args) {
  auto asked = read_project_instant(state, args, true);
  if (!asked) return std::unexpected(std::move(asked.error()));
  // The kelvoran:: qualifier selects the restore function rather than this command, which has the
  // same name.
  return reply_with(kelvoran::apply_project_restore(restore_context(*state), asked->project, asked->at),
                    serialize_project_restore_result);
}

// Names a snapshot only, with no project argument. The data folder and the known project roots go
// along as the bounds of the export.
CommandOutcome export_snapshot(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  return reply_with(
      kelvoran::export_snapshot(*state->database, *state->store, *state->destination_locks, *state->shell, snapshot_id,
                                ExportBounds{state->paths.data_dir, *state->root_identities}),
      serialize_export_result);
}

}  // namespace kelvoran::commands
