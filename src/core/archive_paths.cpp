/*
 * Derives an archive's paths from one data directory by joining strings, then creates its folders
 * on disk, parents before children, stopping at the first failure.
 */
#include "core/archive_paths.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kelvoran {

ArchivePaths ArchivePaths::under(const std::string& data_dir) {
  return {data_dir,
          data_dir + "/kelvoran.db",
          data_dir + "/objects",
          data_dir + "/thumbnails",
          data_dir + "/diffs",
          data_dir + "/metadata",
          data_dir + "/logs"};
}

Status create_folder_all(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(io_error_at(path, EEXIST));
  }
  const auto slash = path.find_last_of('/');
  // For "/a/b" this recurses to "/a", whose only slash is at index 0, so the root is never asked
  // for.
  if (slash != std::string::npos && slash > 0) KV_TRY(create_folder_all(path.substr(0, slash)));
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_at(path, errno));
  return {};
}

std::vector<std::string> ArchivePaths::folders() const { return {data_dir, objects, thumbnails, diffs, metadata, logs}; }

Status create_archive_folders(const ArchivePaths& paths) {
  for (const std::string& dir : paths.folders()) KV_TRY(create_folder_all(dir));
  int rc;
  do {
    // mkdir's mode is cut by the umask and an existing folder keeps its old one, so the mode is
    // set explicitly.
    rc = ::chmod(paths.data_dir.c_str(), 0700);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(io_error_at(paths.data_dir, errno));
  return {};
}

}  // namespace kelvoran
