#pragma once
// Commands of the archaeology of outside images.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

// The fixed thresholds of the transformation cascade, as JSON in their declared order.
CommandOutcome get_archaeology_scale(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
