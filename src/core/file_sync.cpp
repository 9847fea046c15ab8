/*
 * Flushes files and folders to disk, retrying interrupted calls; sync_folder opens the folder
 * because fsync needs a descriptor.
 */
#include "core/file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvoran {

Status sync_descriptor(int fd, const std::string& path) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(io_error_at(path, errno));
  return {};
}

Status sync_folder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error_at(folder, errno));
  auto synced = sync_descriptor(fd, folder);
  ::close(fd);
  return synced;
}

std::string parent_folder_of(const std::string& path) {
  // Trailing slashes don't count as a component: for "/a/b/" the end moves to 4, the slash is
  // found at 2, and the result is "/a".
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace kelvoran
