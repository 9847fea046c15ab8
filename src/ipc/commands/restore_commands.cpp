#include "ipc/commands/restore_commands.hpp"

#include "core/limits.hpp"
#include "ipc/commands/restore_arguments.hpp"
#include "restore/restore_apply.hpp"
#include "restore/restore_planning.hpp"
#include "restore/snapshot_export.hpp"

namespace kelvoran::commands {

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
  const RestoreContext context{*state->database, *state->store, *state->recorder, *state->destination_locks};
  return reply_with(apply_restore_plan(context, project, plan, mode, copy_path), serialize_restore_outcome);
}

CommandOutcome export_snapshot(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  return reply_with(
      kelvoran::export_snapshot(*state->database, *state->store, *state->destination_locks, *state->shell, snapshot_id),
      serialize_export_result);
}

}  // namespace kelvoran::commands
