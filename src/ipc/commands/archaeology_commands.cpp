/*
 * Returns the scale as ready-made JSON text; neither the state nor the arguments are read.
 */
#include "ipc/commands/archaeology_commands.hpp"

#include "archaeology/transform/archaeology_scale.hpp"

namespace kelvoran::commands {

CommandOutcome get_archaeology_scale(const AppStateHandle&, const CommandArgs&) {
  return CommandValue::prewritten(archaeology_scale_json());
}

}  // namespace kelvoran::commands
