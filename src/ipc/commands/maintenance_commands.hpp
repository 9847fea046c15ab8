#pragma once
// Commands of retention, collection, the store audit and the memory report. Each walks the
// store or rewrites many rows, so they run on the worker pool, and one storage operation runs
// at a time: they share the custody ledger's storage-operation mutex (the ledger's sweep is a
// collect_garbage call too).
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome get_retention_policy(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome preview_retention(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome apply_retention(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome collect_garbage(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome audit_store(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_memory_report(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
