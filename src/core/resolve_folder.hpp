#pragma once
// Turns a folder path given by the user or read from the database into its canonical folder.
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

// The canonical absolute path (every link resolved, no "." or ".." components) of an existing
// folder. A path that cannot be read or canonicalised is IoAt with the path exactly as passed;
// anything but a folder is Invalid "{path} is not a folder".
Result<std::string> resolve_folder(const std::string& path);

// True when `inner` is `outer` or lies below it, compared by whole path components
// (so "/a/bc" is not inside "/a/b").
bool path_within(const std::string& inner, const std::string& outer);

}  // namespace kelvoran
