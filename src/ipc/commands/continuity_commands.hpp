#pragma once
// The continuity trace's commands: the trace itself (asynchronous, its engine on the blocking
// pool), the cancel that reaches every running trace, and the trace's fixed limits.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome trace_continuity(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome cancel_continuity(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_continuity_scale(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
