#include "core/export_destination.hpp"

#include <filesystem>
#include <string_view>

#include "core/path_text.hpp"
#include "core/resolve_folder.hpp"
#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// The place a path names when the system walks it: each prefix that exists is replaced
// by its canonical path, so a ".." after a link steps out of the link's target (as the kernel
// does, and unlike a lexical normalisation), and a prefix that does not exist yet stays as
// written, since the folders the writer creates there are plain folders.
std::string walked_place(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code no_cwd;
  const fs::path whole = fs::absolute(path, no_cwd);
  fs::path place = "/";
  for (const fs::path& part : (no_cwd ? fs::path(path) : whole).relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      place = place.parent_path();
      continue;
    }
    place /= part;
    std::error_code missing;
    fs::path real = fs::canonical(place, missing);
    if (!missing) place = std::move(real);
  }
  return place.string();
}

EngineError not_a_file_name(const std::string& destination) {
  return invalid(utf8_lossy(destination) + " is not a file name");
}

}  // namespace

Status check_export_destination(const std::string& destination, const std::string& archive_dir) {
  if (holds_nul(destination)) return fail(not_a_file_name(destination));
  const auto slash = destination.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(destination)
                                                           : std::string_view(destination).substr(slash + 1);
  if (holds_control_character(name)) return fail(not_a_file_name(destination));
  if (destination.empty() || destination.front() != '/') {
    return fail(invalid(utf8_lossy(destination) + " is not a full path; choose where to save the file"));
  }
  if (path_within(walked_place(destination), walked_place(archive_dir)) || path_within(destination, archive_dir)) {
    return fail(invalid("that place is inside KELVORAN's own storage; choose a different one"));
  }
  return {};
}

}  // namespace kelvoran
