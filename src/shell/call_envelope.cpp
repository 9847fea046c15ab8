#include "shell/call_envelope.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace kelvoran::shell {

std::string envelope_too_large_text(size_t measured) {
  return fmt::format("invalid command call: the call is {} bytes long, and the limit is {}", measured,
                     kMaxEnvelopeBytes);
}

std::expected<CommandCall, std::string> read_call_envelope(const std::string& text) {
  if (text.size() > kMaxEnvelopeBytes) return std::unexpected(envelope_too_large_text(text.size()));
  // A map-backed tree: its keys are found by search, so an envelope of many keys stays cheap.
  const nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
  if (envelope.is_discarded()) return std::unexpected("invalid command call: the call is not valid JSON text");
  if (!envelope.is_object()) return std::unexpected("invalid command call: expected an object {cmd, args}");
  const auto cmd = envelope.find("cmd");
  if (cmd == envelope.end() || !cmd->is_string()) return std::unexpected("invalid command call: cmd must be a string");

  CommandCall call;
  call.name = cmd->get<std::string>();
  const auto bytes = envelope.find("bytes");
  if (bytes != envelope.end() && bytes->is_boolean() && bytes->get<bool>()) {
    call.args_json = "{}";
    call.bytes_payload = true;
    return call;
  }
  const auto args = envelope.find("args");
  if (args == envelope.end() || args->is_null()) {
    call.args_json = "{}";
  } else if (args->is_string()) {
    // Read by the command; text that is not a JSON object is refused there, naming the command.
    call.args_json = args->get<std::string>();
  } else {
    return std::unexpected("invalid args for command " + call.name + ": the arguments must be JSON text");
  }
  return call;
}

}  // namespace kelvoran::shell
