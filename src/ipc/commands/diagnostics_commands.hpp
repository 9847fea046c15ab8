#pragma once
// The diagnostic report the user can hand to someone helping them.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome export_diagnostics(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
