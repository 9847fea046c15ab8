/*
 * Declares the handlers behind the page's history reads. They share one signature, state and
 * arguments in and an outcome out, which lets the dispatcher call them through the same handler
 * field.
 */
#pragma once
// The history reads of the page: events and the timeline, files and versions, the state at an
// instant, evolution, relationships and search.
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

CommandOutcome get_project_events(const AppStateHandle& state, const CommandArgs& args);
// Replies from partial data while a project is still loading, and starts that load.
CommandOutcome get_timeline(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_event_timestamps(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_project_files(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_file_history(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_snapshot(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_snapshot_preview(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_snapshot_media(const AppStateHandle& state, const CommandArgs& args);
// The timestamp is required; there is no fallback to the present.
CommandOutcome get_project_state_at(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_project_evolution(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_project_relationships(const AppStateHandle& state, const CommandArgs& args);
// Takes a single query object rather than separate arguments.
CommandOutcome search_history(const AppStateHandle& state, const CommandArgs& args);

}  // namespace kelvoran::commands
