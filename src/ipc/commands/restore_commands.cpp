#include "ipc/commands/restore_commands.hpp"

#include "core/limits.hpp"
#include "ipc/commands/restore_arguments.hpp"
#include "restore/project_restore.hpp"
#include "restore/restore_apply.hpp"
#include "restore/restore_planning.hpp"
#include "restore/snapshot_export.hpp"

namespace kelvoran::commands {

namespace {

RestoreContext restore_context(const AppState& state) {
  return RestoreContext{*state.database, *state.store, *state.recorder, *state.destination_locks};
}

struct ProjectInstant {
  WatchedProject project;
  int64_t at = 0;
};

// The arguments both project restore commands read, and the project they name.
std::expected<ProjectInstant, CommandFailure> read_project_instant(const AppStateHandle& state,
                                                                   const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(timestamp, args.required_int<int64_t>("timestamp"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  KV_ASSIGN(project, load_project_root(*state->database, project_id));
  return ProjectInstant{std::move(project), timestamp};
}

}  // namespace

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
  KV_TRY(check_restore_arguments(plan, copy_path));
  KV_ASSIGN(project, load_project_root(*state->database, plan.project_id));
  return reply_with(apply_restore_plan(restore_context(*state), project, plan, mode, copy_path),
                    serialize_restore_outcome);
}

CommandOutcome preview_project_restore(const AppStateHandle& state, const CommandArgs& args) {
  auto asked = read_project_instant(state, args);
  if (!asked) return std::unexpected(std::move(asked.error()));
  return reply_with(preview_restore_entries(*state->database, *state->store, asked->project, asked->at),
                    serialize_project_restore_preview);
}

CommandOutcome apply_project_restore(const AppStateHandle& state, const CommandArgs& args) {
  auto asked = read_project_instant(state, args);
  if (!asked) return std::unexpected(std::move(asked.error()));
  return reply_with(kelvoran::apply_project_restore(restore_context(*state), asked->project, asked->at),
                    serialize_project_restore_result);
}

CommandOutcome export_snapshot(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  return reply_with(
      kelvoran::export_snapshot(*state->database, *state->store, *state->destination_locks, *state->shell, snapshot_id),
      serialize_export_result);
}

}  // namespace kelvoran::commands
