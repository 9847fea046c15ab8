#pragma once
// Project keys: "/"-separated paths relative to a project's root folder, whatever the platform.
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

// The key as the project reads it: empty pieces and "." are skipped and the rest joined by "/"
// ("/a//./b" is "a/b"); ".." or a NUL anywhere refuses the whole key, and so does a key that
// names the root itself (empty, "/", "."). Returns none on refusal; callers word their own refusal.
std::optional<std::string> normal_key(std::string_view key);

// normal_key onto the root.
std::optional<std::string> resolve_relative_path(const std::string& root, std::string_view key);

// The lower-cased extension of the path's last component (after its last "." when that is not
// the first character), with full Unicode lower-casing independent of the locale; none when there
// is no extension, it is empty, or it is not valid UTF-8.
std::optional<std::string> lowercase_extension(std::string_view path);

}  // namespace kelvoran
