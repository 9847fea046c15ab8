#pragma once
// The single entry of every command call from the page.
#include <functional>
#include <string>

#include "ipc/state/app_state.hpp"

namespace kelvoran {

enum class ReplyKind {
  Success,    // body: the result as JSON text
  Failure,    // body: the {"code","message"} object as JSON text
  PlainText,  // body: a plain message (unreadable arguments, unknown command)
};

struct CommandReply {
  ReplyKind kind;
  std::string body;
};

using ReplySink = std::function<void(CommandReply)>;

struct CommandCall {
  std::string name;
  std::string args_json;       // the argument object as JSON text
  bool bytes_payload = false;  // the call carried raw bytes instead of an object
  ReplySink reply;             // called exactly once, from any thread
};

// Selects the command by its exact name and runs it on the command thread or the async pool.
// Returns false (and does not reply) when the name is not a command; the shell then answers
// "Command {name} not found".
bool dispatch_command(const AppStateHandle& state, CommandCall call);

std::string command_not_found_text(const std::string& name);

}  // namespace kelvoran
