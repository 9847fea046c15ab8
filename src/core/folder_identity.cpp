/*
 * Reads device and inode through stat, which follows links, so a link yields its target's
 * identity.
 */
#include "core/folder_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kelvoran {

Result<FolderIdentity> folder_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(io_error_at(path, errno));
  return FolderIdentity{st.st_dev, st.st_ino};
}

}  // namespace kelvoran
