#pragma once
// The survey of source folders: on the blocking pool, reporting "kelvoran://survey-progress",
// stopped by cancel_survey.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome survey_sources(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
