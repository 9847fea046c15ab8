/*
 * Recognises a project's root folder by its device and inode instead of by its path. The pair
 * first noted for a project sits in a map behind a mutex, and a later check compares the folder
 * found now with it.
 */
#include "restore/project_root_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/utf8.hpp"

namespace kelvoran {

void ProjectRootIdentities::remember(const std::string& project_id, FolderIdentity identity) {
  std::lock_guard guard(mutex_);
  known_.try_emplace(project_id, identity);
}

std::optional<FolderIdentity> ProjectRootIdentities::find(const std::string& project_id) const {
  std::lock_guard guard(mutex_);
  const auto it = known_.find(project_id);
  if (it == known_.end()) return std::nullopt;
  // Returned as a copy, so nothing refers into the map once the lock is released.
  return it->second;
}

void remember_project_root(ProjectRootIdentities& roots, const std::string& project_id, const std::string& root_path) {
  if (auto identity = folder_identity(root_path)) roots.remember(project_id, *identity);
}

Status check_project_root(ProjectRootIdentities& roots, const std::string& project_id, const std::string& root_path) {
  // lstat reports the link itself; stat would report the folder behind it, so a link leading to
  // the original folder would match and pass.
  struct stat st {};
  if (::lstat(root_path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    return fail(invalid("the project's folder " + utf8_lossy(root_path) +
                        " has been replaced by a link, so KELVORAN will not write there"));
  }
  const FolderIdentity now{st.st_dev, st.st_ino};
  const auto known = roots.find(project_id);
  if (!known) {
    roots.remember(project_id, now);
    return {};
  }
  if (*known != now) {
    return fail(invalid("the project's folder " + utf8_lossy(root_path) +
                        " is no longer the folder this project was made on, so KELVORAN will not write there"));
  }
  return {};
}

}  // namespace kelvoran
