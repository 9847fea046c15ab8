#pragma once
// Commands of custody and the storage ledger: withdrawing a holder and its forecast, the ledger,
// one identity's entry, the collection forecast, and withdrawing a preservation. Each reads the
// whole store or many rows, so all of them run on the worker pool, never on the command thread.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome forecast_withdrawal(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome withdraw_custody(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome build_storage_ledger(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome forecast_collection(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome inspect_content(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome release_preservation(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
