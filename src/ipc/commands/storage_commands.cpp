#include "ipc/commands/storage_commands.hpp"

#include "maintenance/storage_stats.hpp"

namespace kelvoran::commands {

// The store is measured from the disk, one stat of every object file: a large store takes a
// tenth of a second or more, so the walk runs aside and the commands queued behind this one on
// the command thread go on meanwhile.
CommandOutcome get_storage_stats(const AppStateHandle& state, const CommandArgs&) {
  return CommandValue::aside([paths = state->paths]() -> CommandOutcome {
    return storage_stats_json(measure_storage_stats(paths));
  });
}

}  // namespace kelvoran::commands
