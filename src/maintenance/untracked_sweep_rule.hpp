#pragma once
// Which untracked files (stored files without an objects row) a sweep would remove: the one rule
// every figure of what a sweep would free is counted by.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvoran {

// An untracked file younger than this may be a capture in progress: a sweep leaves it, so it is
// not counted as something a sweep would free.
inline constexpr int64_t kUntrackedGraceMs = 900'000;

// Whether a sweep would remove the untracked file of `identity` below `objects_root` at `now_ms`:
// no holder names its content and it is at least the grace period old (measured from a stat now;
// a file that cannot be stat-ed, or dated in the future, is left alone).
bool sweep_would_remove_untracked(const std::string& objects_root, std::string_view identity, bool held,
                                  int64_t now_ms);

}  // namespace kelvoran
