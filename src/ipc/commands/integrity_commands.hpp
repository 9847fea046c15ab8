#pragma once
// Commands that check stored objects against their identities, repair them from verified
// sources and read the maintenance log; and the shared stop of memory work and verification.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome verify_object(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome verify_integrity(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome plan_repair(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome repair_object(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_maintenance_log(const AppStateHandle& state, const CommandArgs& args);
// Raises the memory-work cancel flag and returns at once; a running verification stops before
// its next object.
CommandOutcome cancel_memory_work(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
