#pragma once
// The comparison of two recorded versions and the constants of the image analysis.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

// Runs on the worker pool: decoding two large images or diffing long texts must not hold up
// the quick reads of the command thread.
CommandOutcome compare_snapshots(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_analysis_scale(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
