#pragma once
// The recursive folder walk of the reconciliation scan. Descriptor-based (openat, fdopendir), so
// each entry is examined relative to its folder without resolving its whole path again.
// Symbolic links are never followed below the root; the root is entered even when it is a link.
// Entries come in directory order, each folder's entries before the folder's next sibling.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"

namespace kelvoran {

enum class WalkEntryType { Directory, Regular, Symlink, Other };

struct WalkEntry {
  int dir_fd = -1;             // the open folder holding the entry (valid during the visit only)
  std::string_view name;       // raw bytes of the entry's name (NUL-terminated)
  std::string_view key;        // "/"-joined raw names from the root, e.g. "art/a.png"
  uint32_t depth = 0;          // 1 for the root's own entries
  WalkEntryType type = WalkEntryType::Other;  // as the directory reports it (fstatat when it does not)
};

// A path the walk could not read: a folder that could not be opened or listed, or an entry
// whose type could not be learned. `key` is its key ("" for the root).
struct WalkError {
  std::string key;
  bool is_folder = false;  // true when nothing below `key` was (fully) seen
  EngineError error;       // IoAt on the path
};

enum class WalkControl { Continue, SkipFolder, Stop };

struct WalkVisitor {
  // Returning SkipFolder for a Directory entry keeps the walk out of it.
  std::function<WalkControl(const WalkEntry&)> on_entry;
  std::function<WalkControl(const WalkError&)> on_error;
};

// IoAt on the root when the root itself cannot be opened or listed; the walk then visits nothing.
// Errors below the root go to on_error and the walk goes on. Ok(true) when the walk ran to its
// end, Ok(false) when a visitor stopped it.
Result<bool> walk_folder(const std::string& root, const WalkVisitor& visitor);

}  // namespace kelvoran
