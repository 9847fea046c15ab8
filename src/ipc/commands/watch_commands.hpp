#pragma once
// The watch commands: start, stop and read the watchers of projects, and rescan a project.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome start_watching(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome stop_watching(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_watch_status(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome list_watch_statuses(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome rescan_project(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
