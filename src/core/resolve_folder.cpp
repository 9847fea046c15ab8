/*
 * Gives a folder's canonical absolute path and tells whether one path lies within another.
 * path_within compares text and never touches the disk, so it resolves neither links nor ".."; its
 * answer holds for paths already in the form resolve_folder returns.
 */
#include "core/resolve_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace kelvoran {

Result<std::string> resolve_folder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(io_error_at(path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(invalid(utf8_lossy(path) + " is not a folder"));
  // With a null buffer realpath allocates the result itself, hence the free after the copy.
  char* canonical = ::realpath(path.c_str(), nullptr);
  if (!canonical) return fail(io_error_at(path, errno));
  std::string result(canonical);
  std::free(canonical);
  return result;
}

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

}  // namespace

// Comparing whole components keeps "/a/bc" out of "/a/b". Equal paths count as within, and an
// outer "/" has no components, so it holds every path.
bool path_within(const std::string& inner, const std::string& outer) {
  const auto in = components(inner);
  const auto out = components(outer);
  if (out.size() > in.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (in[i] != out[i]) return false;
  }
  return true;
}

}  // namespace kelvoran
