#pragma once
// What a command handler gives back: the success value as JSON, or why it failed.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "ipc/commands/command_args.hpp"

namespace kelvoran {

// Either the command's EngineError (a Failure reply) or an argument that could not be read
// (a PlainText reply). Implicit from both, so KV_TRY and KV_ASSIGN work inside handlers.
struct CommandFailure {
  CommandFailure(EngineError e) : error(std::move(e)) {}                    // NOLINT: implicit by design
  CommandFailure(ArgumentError e) : argument_text(std::move(e.text)) {}     // NOLINT: implicit by design
  std::optional<EngineError> error;
  std::string argument_text;
};

struct CommandValue;
using CommandOutcome = std::expected<CommandValue, CommandFailure>;

// The success value: JSON to be written, or JSON text already written by the command (for
// replies too large to build as a tree first).
struct CommandValue {
  CommandValue(Json value) : json(std::move(value)) {}  // NOLINT: implicit by design
  static CommandValue prewritten(std::string text) {
    CommandValue v(Json(nullptr));
    v.text = std::move(text);
    return v;
  }
  // A synchronous command that would only wait (for the history mirror's load) or walk the
  // disk hands the rest of its work back: it runs on the worker pool and replies from there, so
  // the commands queued behind it on the command thread go on meanwhile.
  static CommandValue aside(std::function<CommandOutcome()> rest) {
    CommandValue v(Json(nullptr));
    v.rest = std::move(rest);
    return v;
  }
  Json json;
  std::optional<std::string> text;
  std::function<CommandOutcome()> rest;
};

// The success value of a command that returns nothing.
inline CommandOutcome reply_with_unit() { return Json(nullptr); }

// Turns a Result<T> into the outcome, writing the value with `to_json`.
template <class T, class F>
CommandOutcome reply_with(Result<T> result, F&& to_json) {
  if (!result) return std::unexpected(CommandFailure(std::move(result.error())));
  return to_json(*result);
}

}  // namespace kelvoran
