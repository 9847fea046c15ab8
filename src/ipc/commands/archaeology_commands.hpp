#pragma once
// The archaeology of outside images: the shelf, the two choosers, import, conversion of a
// recorded version, archiving, the investigation and the survey's cancel.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome list_artifacts(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome select_image(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome select_source_folders(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome import_artifact(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome artifact_from_snapshot(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome investigate_snapshot(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome archive_artifact(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome compare_artifacts(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_investigation(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome cancel_survey(const AppStateHandle& state, const CommandArgs& args);
// The fixed thresholds of the transformation cascade, as JSON in their declared order.
CommandOutcome get_archaeology_scale(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
