#pragma once
// Turning the absolute paths the notifier reports into project keys ("/"-separated, relative to
// the project root), and reading the fingerprint of a key.
#include <optional>
#include <string>
#include <string_view>

#include "watcher/debouncer.hpp"

namespace kelvoran {

// The key of `path` below `root`; none when the path is not strictly below the root or holds a
// ".." component. Names keep their bytes: a key with a name that is not valid UTF-8 still finds
// its file, so the loop can hold it back and report it, but it is never recorded (keys are text,
// and a repaired name would name no file on disk).
std::optional<std::string> relative_key(std::string_view root, std::string_view path);

// relative_key, then none for an ignored key.
std::optional<std::string> project_key_for_path(std::string_view root, std::string_view path);

// Size and modification time of the regular file at the key (links followed); none when the key
// leaves the root, the path is missing, or it is not a regular file.
std::optional<PathFingerprint> path_fingerprint(const std::string& root, const std::string& key);

}  // namespace kelvoran
