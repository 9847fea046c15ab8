#pragma once
// Commands that record, list, find and withdraw preservation sets. They run on the worker pool.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome preserve_content(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome preserve_continuity_path(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome list_preservations(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome preservations_holding(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
