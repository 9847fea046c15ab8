/*
 * Maps absolute paths to project keys by comparing them name by name, and reads a key's size and
 * modification time. relative_key works on text alone, so a path already deleted still gets its
 * key. Only path_fingerprint calls stat, and it gives the same empty result for each way that can
 * fail.
 */
#include "watcher/project_keys.hpp"

#include <sys/stat.h>

#include <vector>

#include "core/clock.hpp"
#include "core/project_key.hpp"
#include "analysis/ingest/ignore_rules.hpp"

namespace kelvoran {
namespace {

// Empty parts are dropped, so leading, doubled and trailing slashes make no difference: "/a//b/"
// gives "a" and "b". The parts are views into `path` and must not outlive its text.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> relative_key(std::string_view root, std::string_view path) {
  const auto root_parts = components(root);
  const auto path_parts = components(path);
  if (path_parts.size() < root_parts.size()) return std::nullopt;
  // Whole names must match, so a root of /a/b does not take in /a/bc.
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return std::nullopt;
  }
  std::string key;
  for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    const std::string_view part = path_parts[i];
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!key.empty()) key += '/';
    key += part;
  }
  // Nothing is left when the path is the root itself.
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> project_key_for_path(std::string_view root, std::string_view path) {
  auto key = relative_key(root, path);
  if (!key || is_ignored(*key)) return std::nullopt;
  return key;
}

std::optional<PathFingerprint> path_fingerprint(const std::string& root, const std::string& key) {
  const auto path = resolve_relative_path(root, key);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return PathFingerprint{static_cast<uint64_t>(st.st_size), unix_millis(st.st_mtim)};
}

}  // namespace kelvoran
