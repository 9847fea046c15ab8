#pragma once
// The engine's own description for the page.
#include "core/json.hpp"
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran {

// EngineInfo: data_dir, media_base_url, hash_algorithm, the three timings in ms,
// max_object_bytes, schema_version, version, portable (looked up at the time of the call).
Json engine_info(const AppState& state);

namespace commands {
CommandOutcome get_engine_info(const AppStateHandle& state, const CommandArgs& args);
}  // namespace commands

}  // namespace kelvoran
