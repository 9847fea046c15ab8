#pragma once
// The project commands: create, list, read, rename and delete projects, pick a folder for a new
// one, and per-project statistics.
#include <string>

#include "core/engine_error.hpp"
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran {

inline constexpr const char* kFolderChooserTitle = "Choose a folder for KELVORAN to remember";

// Refuses a project folder that is the archive folder, lies inside it, or contains it.
// Both are canonicalised again; when either cannot be, they are compared as given.
Status check_folder_outside_archive(const std::string& root, const std::string& archive_dir);

namespace commands {
CommandOutcome create_project(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome list_projects(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_project(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome rename_project(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome delete_project(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome select_folder(const AppStateHandle& state, const CommandArgs& args);
CommandOutcome get_project_stats(const AppStateHandle& state, const CommandArgs& args);
}  // namespace commands

}  // namespace kelvoran
