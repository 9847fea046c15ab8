#pragma once
// The command set: one entry per command name.
#include <span>
#include <string_view>

#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran {

enum class CommandKind {
  Sync,   // one at a time, in call order, on the command thread
  Async,  // on the worker pool; may wait for a chooser or hand long work to the blocking pool
};

using CommandHandler = CommandOutcome (*)(const AppStateHandle& state, const CommandArgs& args);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;  // nullptr: part of the command set, not available in this build yet
};

std::span<const CommandEntry> command_table();

// The entry whose name is exactly `name` (byte for byte), or nullptr.
const CommandEntry* find_command(std::string_view name);

}  // namespace kelvoran
