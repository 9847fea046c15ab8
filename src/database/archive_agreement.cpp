#include "database/archive_agreement.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace kelvoran {
namespace {

// True when one object file lies in the store's two-character folders (the staging folder and
// anything else starting with "." are not objects). Stops at the first one.
bool store_holds_objects(const std::string& objects) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator prefix(objects, error), end; !error && prefix != end; prefix.increment(error)) {
    const std::string name = prefix->path().filename().string();
    if (name.empty() || name.front() == '.' || !prefix->is_directory(error)) continue;
    std::error_code inner;
    for (fs::directory_iterator entry(prefix->path(), inner); !inner && entry != end; entry.increment(inner)) {
      if (entry->is_regular_file(inner)) return true;
    }
  }
  return false;
}

}  // namespace

Status check_database_matches_store(const ArchivePaths& paths) {
  struct stat st {};
  const bool exists = ::stat(paths.database.c_str(), &st) == 0;
  if (exists && st.st_size > 0) return {};
  if (!exists && errno != ENOENT) return fail(io_error_at(paths.database, errno));
  if (!store_holds_objects(paths.objects)) return {};
  return fail(invalid(
      "the archive's database " + paths.database + (exists ? " is empty" : " is missing") +
      ", but its object store still holds recorded versions. Starting now would begin a new, empty history, so "
      "KELVORAN has changed nothing. Put back kelvoran.db from a copy of the archive folder, or move the whole archive "
      "folder aside to begin a new archive."));
}

}  // namespace kelvoran
