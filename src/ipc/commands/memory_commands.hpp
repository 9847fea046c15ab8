#pragma once
// The visual memory index's upkeep commands. All three are asynchronous: the audit counts on the
// worker pool; repair and catch-up hand their work to the blocking pool.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome audit_memory_index(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome repair_memory_index(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome catch_up_memory_index(const AppStateHandle& state, const CommandArgs& args);
// The search for recorded content resembling an artifact; on the blocking pool, stopped by
// cancel_memory_work.
CommandOutcome search_memory(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
