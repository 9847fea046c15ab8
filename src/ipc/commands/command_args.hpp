#pragma once
// The argument object of one command call, read key by key in the order the command asks.
//
//   KV_ASSIGN(project_id, args.required_text("projectId"));
//   KV_ASSIGN(limit, args.optional_int<uint32_t>("limit"));
//   KV_ASSIGN(plan, args.required<RestorePlan>("plan"));     // see value_reader.hpp
//
// A refusal is an ArgumentError whose text is the plain-text reply of the call:
//   missing:   invalid args `{key}` for command `{command}`: command {command} missing required key {key}
//   unreadable: invalid args `{key}` for command `{command}`: {reason}
//   raw bytes:  command {command} expected a value for key {key} but the IPC call used a bytes payload
// A key the command asks for is unreadable when the object gives it twice ("duplicate field
// `{key}`"), whatever its values. An optional key that is missing or null reads as absent; keys
// nobody asks for are ignored, repeated or not.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "ipc/commands/argument_document.hpp"
#include "ipc/commands/value_reader.hpp"

namespace kelvoran {

struct ArgumentError {
  std::string text;
};

inline std::unexpected<ArgumentError> fail(ArgumentError e) { return std::unexpected<ArgumentError>(std::move(e)); }

template <class T>
using ArgRead = std::expected<T, ArgumentError>;

class CommandArgs {
 public:
  // The argument text of a call; text that is not a JSON object reads as an object without keys.
  CommandArgs(std::string command, const std::string& args_json, bool bytes_payload);
  CommandArgs(std::string command, ArgumentDocument document, bool bytes_payload = false);

  const std::string& command() const { return command_; }

  template <class T>
  ArgRead<T> required(std::string_view key) const {
    if (bytes_payload_) return fail(bytes_payload_error(key));
    auto found = find(key);
    if (!found) return fail(std::move(found.error()));
    const Json* value = *found;
    if (!value) return fail(missing_key_error(key));
    auto read = read_value<T>(*value, document_);
    if (!read) return fail(unreadable_error(key, read.error()));
    return std::move(*read);
  }

  template <class T>
  ArgRead<std::optional<T>> optional(std::string_view key) const {
    if (bytes_payload_) return fail(bytes_payload_error(key));
    auto found = find(key);
    if (!found) return fail(std::move(found.error()));
    const Json* value = *found;
    if (!value || value->is_null()) return std::optional<T>();
    auto read = read_value<T>(*value, document_);
    if (!read) return fail(unreadable_error(key, read.error()));
    return std::optional<T>(std::move(*read));
  }

  ArgRead<std::string> required_text(std::string_view key) const { return required<std::string>(key); }
  ArgRead<std::optional<std::string>> optional_text(std::string_view key) const { return optional<std::string>(key); }
  template <class I = int64_t>
  ArgRead<I> required_int(std::string_view key) const {
    return required<I>(key);
  }
  template <class I = int64_t>
  ArgRead<std::optional<I>> optional_int(std::string_view key) const {
    return optional<I>(key);
  }
  ArgRead<bool> required_bool(std::string_view key) const { return required<bool>(key); }
  ArgRead<std::vector<std::string>> required_text_list(std::string_view key) const {
    return required<std::vector<std::string>>(key);
  }
  template <class T>
  ArgRead<T> required_object(std::string_view key) const {
    return required<T>(key);
  }

 private:
  // The value under `key` (nullptr when absent), or the refusal of a key given twice.
  ArgRead<const Json*> find(std::string_view key) const;
  ArgumentError missing_key_error(std::string_view key) const;
  ArgumentError unreadable_error(std::string_view key, const std::string& reason) const;
  ArgumentError bytes_payload_error(std::string_view key) const;

  std::string command_;
  ArgumentDocument document_;
  bool bytes_payload_;
};

}  // namespace kelvoran
