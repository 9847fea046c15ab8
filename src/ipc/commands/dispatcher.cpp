#include "ipc/commands/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/error_json.hpp"
#include "core/json.hpp"
#include "ipc/commands/command_args.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "ipc/commands/command_table.hpp"
#include "logging/logger.hpp"

namespace kelvoran {

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

namespace {

constexpr const char* kTarget = "kelvoran_lib::ipc::commands";

CommandReply failure_reply(const EngineError& error) {
  try {
    return {ReplyKind::Failure, dump_json(serialize_engine_error(error))};
  } catch (const std::exception& e) {
    return {ReplyKind::Failure, dump_json(Json(e.what()))};
  }
}

CommandReply reply_for(CommandOutcome&& outcome) {
  if (!outcome) {
    const CommandFailure& failure = outcome.error();
    if (failure.error) return failure_reply(*failure.error);
    return {ReplyKind::PlainText, failure.argument_text};
  }
  if (outcome->text) return {ReplyKind::Success, std::move(*outcome->text)};
  try {
    return {ReplyKind::Success, dump_json(outcome->json)};
  } catch (const std::exception& e) {
    return {ReplyKind::PlainText, e.what()};
  }
}

CommandOutcome run_handler(const CommandEntry& entry, const AppStateHandle& state, const CommandCall& call) {
  if (!entry.handler) return std::unexpected(internal_error(fmt::format("{} is not available in this build", entry.name)));
  std::optional<ArgumentDocument> document =
      call.bytes_payload ? ArgumentDocument::from_value(Json::object()) : ArgumentDocument::parse(call.args_json);
  // Text that is not JSON (a lone surrogate, bytes that are not UTF-8) is refused, never read as
  // an object without keys: the command would run on defaults the page never chose.
  if (!document) {
    return std::unexpected(ArgumentError{"invalid args for command " + call.name + ": the arguments are not valid JSON text"});
  }
  if (!document->root().is_object()) {
    return std::unexpected(ArgumentError{"invalid args for command " + call.name + ": the arguments must be an object"});
  }
  const CommandArgs args(call.name, std::move(*document), call.bytes_payload);
  try {
    return entry.handler(state, args);
  } catch (const std::exception& e) {
    // Handlers return errors as values; an exception here is a fault, answered rather than fatal.
    log_error(kTarget, "command failed with an unexpected exception", {{"command", call.name}, {"error", e.what()}});
    return std::unexpected(internal_error(fmt::format("{} failed unexpectedly: {}", entry.name, e.what())));
  }
}

// The part of a command handed to the worker pool: a fault there is answered as in run_handler.
CommandOutcome run_rest(const CommandEntry& entry, const std::function<CommandOutcome()>& rest) {
  try {
    return rest();
  } catch (const std::exception& e) {
    log_error(kTarget, "command failed with an unexpected exception", {{"command", std::string(entry.name)}, {"error", e.what()}});
    return std::unexpected(internal_error(fmt::format("{} failed unexpectedly: {}", entry.name, e.what())));
  }
}

}  // namespace

bool dispatch_command(const AppStateHandle& state, CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  auto task = [held = state, entry, call = std::move(call)]() mutable {
    CommandOutcome outcome = run_handler(*entry, held, call);
    if (outcome && outcome->rest) {
      auto rest = std::move(outcome->rest);
      CommandRuntime& runtime = *held->runtime;
      runtime.run_async([entry, rest = std::move(rest), reply = std::move(call.reply), held = std::move(held)]() mutable {
        CommandReply answer = reply_for(run_rest(*entry, rest));
        rest = nullptr;  // it holds the state too
        held.reset();
        reply(std::move(answer));
      });
      return;
    }
    CommandReply reply = reply_for(std::move(outcome));
    // Let go of the state before answering: whoever waits for the reply may then drop the last
    // handle, and the runtime must not be torn down from one of its own threads.
    held.reset();
    call.reply(std::move(reply));
  };
  if (entry->kind == CommandKind::Sync) {
    state->runtime->run_sync(std::move(task));
  } else {
    state->runtime->run_async(std::move(task));
  }
  return true;
}

}  // namespace kelvoran
