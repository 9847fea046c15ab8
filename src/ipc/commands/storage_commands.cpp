#include "ipc/commands/storage_commands.hpp"

#include "maintenance/storage_stats.hpp"

namespace kelvoran::commands {

CommandOutcome get_storage_stats(const AppStateHandle& state, const CommandArgs&) {
  return storage_stats_json(measure_storage_stats(state->paths));
}

}  // namespace kelvoran::commands
