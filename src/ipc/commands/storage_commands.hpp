#pragma once
// Commands that measure what the archive keeps on disk.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome get_storage_stats(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
