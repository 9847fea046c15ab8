#pragma once
// Which folder a project's root path named when the project was made or its watching began.
// A root path can later be made to name somewhere else (the folder moved aside and a link or a
// new folder put in its place); a write into the project must then be refused, not followed.
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/engine_error.hpp"
#include "core/folder_identity.hpp"

namespace kelvoran {

// Thread-safe: commands and watchers of any thread remember and check.
class ProjectRootIdentities {
 public:
  // Keeps the first identity seen for the project; a later one does not replace it.
  void remember(const std::string& project_id, FolderIdentity identity);
  std::optional<FolderIdentity> find(const std::string& project_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FolderIdentity> known_;
};

// Remembers the identity of the folder at `root_path` when none is known yet; failures to stat
// it are left to whoever uses the folder next.
void remember_project_root(ProjectRootIdentities& roots, const std::string& project_id, const std::string& root_path);

// Refuses (Invalid) when `root_path` itself is a symbolic link, or names another folder than the
// one remembered for the project. With nothing remembered yet, the folder there now is
// remembered. A missing folder is left to the caller's own resolution of the path.
Status check_project_root(ProjectRootIdentities& roots, const std::string& project_id, const std::string& root_path);

}  // namespace kelvoran
