#pragma once
// The restore commands: planning and applying the restore of one version, the restore of a
// whole project to an instant, and the export of a version to a file the user chooses.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome plan_restore(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome apply_restore(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome preview_project_restore(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome apply_project_restore(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome export_snapshot(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
