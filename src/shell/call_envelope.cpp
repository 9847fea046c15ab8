#include "shell/call_envelope.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/json_document.hpp"

namespace kelvoran::shell {
namespace {

// The envelope's value under `key` (nullptr when absent); a key given twice is refused, whatever
// its values, so no call can name one command and run another.
std::expected<const Json*, std::string> envelope_member(const JsonDocument& envelope, std::string_view key) {
  auto found = envelope.member(envelope.root(), key);
  if (!found) return std::unexpected("invalid command call: " + found.error());
  return *found;
}

}  // namespace

std::string envelope_too_large_text(size_t measured) {
  return fmt::format("invalid command call: the call is {} bytes long, and the limit is {}", measured,
                     kMaxEnvelopeBytes);
}

std::expected<CommandCall, std::string> read_call_envelope(const std::string& text) {
  if (text.size() > kMaxEnvelopeBytes) return std::unexpected(envelope_too_large_text(text.size()));
  // The strict reader's document: one parse that also knows which keys repeat, linear however
  // many keys an envelope holds.
  const auto envelope = JsonDocument::parse_strict(text);
  if (!envelope) return std::unexpected("invalid command call: the call is not valid JSON text");
  if (!envelope->root().is_object()) return std::unexpected("invalid command call: expected an object {cmd, args}");
  const auto cmd = envelope_member(*envelope, "cmd");
  if (!cmd) return std::unexpected(cmd.error());
  if (!*cmd || !(*cmd)->is_string()) return std::unexpected("invalid command call: cmd must be a string");

  CommandCall call;
  call.name = (*cmd)->get<std::string>();
  const auto bytes = envelope_member(*envelope, "bytes");
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes && (*bytes)->is_boolean() && (*bytes)->get<bool>()) {
    call.args_json = "{}";
    call.bytes_payload = true;
    return call;
  }
  const auto args = envelope_member(*envelope, "args");
  if (!args) return std::unexpected(args.error());
  if (!*args || (*args)->is_null()) {
    call.args_json = "{}";
  } else if ((*args)->is_string()) {
    // Read by the command; text that is not a JSON object is refused there, naming the command.
    call.args_json = (*args)->get<std::string>();
  } else {
    return std::unexpected("invalid args for command " + call.name + ": the arguments must be JSON text");
  }
  return call;
}

}  // namespace kelvoran::shell
