#pragma once
// The command through which the page asks what a claim rests on.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

// {claim}: the claim's one text at most 128 bytes (under "claim.id", "claim.content_hash" or
// "claim.snapshot_id"), then the explanation, built on the blocking pool.
CommandOutcome explain_claim(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
