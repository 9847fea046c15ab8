#include "core/project_key.hpp"

#include "core/path_text.hpp"
#include "core/unicode_case.hpp"

namespace kelvoran {

std::optional<std::string> normal_key(std::string_view key) {
  // A NUL would end the path for every later system call, hiding whatever follows it ("..\0").
  if (holds_nul(key)) return std::nullopt;
  std::string normal;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view piece = key.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::nullopt;
    if (!normal.empty()) normal.push_back('/');
    normal.append(piece);
  }
  // Pieces hold no "/", no NUL and no "..", so the key always lies under a root; what is left to
  // refuse is a key that names the root itself.
  if (normal.empty()) return std::nullopt;
  return normal;
}

std::optional<std::string> resolve_relative_path(const std::string& root, std::string_view key) {
  auto normal = normal_key(key);
  if (!normal) return std::nullopt;
  std::string path = root;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(*normal);
  return path;
}

std::optional<std::string> lowercase_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty()) return std::nullopt;
  return utf8_to_lower(extension);
}

}  // namespace kelvoran
