#pragma once
// Path and text functions the store and its callers share: the temporary file beside a target
// and its recognition, a path's display name, and cutting text to a number of characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"

namespace kelvoran {

// ".{name}.{pid}.kelvoran.tmp" beside the target, so the final rename stays on one file system.
// Invalid "{path} is not a file name" when the target has no last component or it is not UTF-8.
Result<std::string> sibling_temp_path(const std::string& target);
// The path with its last component replaced by name (appended when there is none).
std::string with_file_name(const std::string& path, std::string_view name);

struct SiblingTempName {
  std::string prefix{};
  uint32_t pid = 0;
  bool operator==(const SiblingTempName&) const = default;
};
// Recognises exactly the names sibling_temp_path makes.
std::optional<SiblingTempName> parse_sibling_temp_name(std::string_view name);

// The first n Unicode scalar values of the text (the whole text if shorter).
std::string truncate_chars(std::string_view text, size_t n);

// The last component as text (invalid UTF-8 replaced by U+FFFD), or the whole path when it has none.
std::string display_name_of_path(const std::string& path);

}  // namespace kelvoran
