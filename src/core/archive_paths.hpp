#pragma once
// The seven paths of one archive, fixed at start-up.
#include <string>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

struct ArchivePaths {
  std::string data_dir;
  std::string database;
  std::string objects;
  std::string thumbnails;
  std::string diffs;
  std::string metadata;
  std::string logs;

  static ArchivePaths under(const std::string& data_dir);
  // The archive folder and its five folders, in that order.
  std::vector<std::string> folders() const;
};

// Creates the archive folder and its subfolders (missing parents too), then sets the
// archive folder to mode 0700.
Status create_archive_folders(const ArchivePaths& paths);

// mkdir -p with mode 0777 less the umask. Fails with IoAt naming the folder.
Status create_folder_all(const std::string& path);

}  // namespace kelvoran
