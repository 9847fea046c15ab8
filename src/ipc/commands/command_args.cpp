/*
 * Holds the arguments of one call and words the refusals for them. The constructor settles the
 * document once; the typed readers in the header then look up one key at a time through find and
 * choose an error builder when a read fails. Text that does not parse is not reported as such: the
 * call sees an empty object, so its first required key is reported missing.
 */
#include "ipc/commands/command_args.hpp"

#include <fmt/format.h>

namespace kelvoran {

namespace {
ArgumentDocument parse_or_empty(const std::string& text) {
  auto doc = ArgumentDocument::parse(text);
  if (!doc) return ArgumentDocument::from_value(Json::object());
  return std::move(*doc);
}
}  // namespace

CommandArgs::CommandArgs(std::string command, const std::string& args_json, bool bytes_payload)
    : command_(std::move(command)),
      document_(bytes_payload ? ArgumentDocument::from_value(Json::object()) : parse_or_empty(args_json)),
      bytes_payload_(bytes_payload) {}

CommandArgs::CommandArgs(std::string command, ArgumentDocument document, bool bytes_payload)
    : command_(std::move(command)), document_(std::move(document)), bytes_payload_(bytes_payload) {}

// Success with a null pointer means the key is absent, so callers test the result first and the
// pointer second. A root such as [1] has no keys, so every lookup is absent.
ArgRead<const Json*> CommandArgs::find(std::string_view key) const {
  const Json& root = document_.root();
  if (!root.is_object()) return nullptr;
  auto found = document_.member(root, key);
  if (!found) return fail(unreadable_error(key, found.error()));
  return *found;
}

ArgumentError CommandArgs::missing_key_error(std::string_view key) const {
  return {fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_, command_,
                      key)};
}

ArgumentError CommandArgs::unreadable_error(std::string_view key, const std::string& reason) const {
  return {fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason)};
}

ArgumentError CommandArgs::bytes_payload_error(std::string_view key) const {
  return {fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)};
}

}  // namespace kelvoran
