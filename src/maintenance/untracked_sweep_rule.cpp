/*
 * Decides whether an untracked file may go; a holder, no usable path or a failed stat each answer
 * no, which keeps the file.
 */
#include "maintenance/untracked_sweep_rule.hpp"

#include <sys/stat.h>

#include "core/clock.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

bool sweep_would_remove_untracked(const std::string& objects_root, std::string_view identity, bool held,
                                  int64_t now_ms) {
  if (held) return false;
  auto path = object_path(objects_root, identity);
  if (!path) return false;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return false;
  // An age of exactly 900'000 ms passes, 899'999 does not.
  return now_ms - unix_millis(info.st_mtim) >= kUntrackedGraceMs;
}

}  // namespace kelvoran
