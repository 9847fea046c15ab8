/*
 * Replaces a file in one step by staging the new bytes in a temporary entry of the same open
 * folder. The calls go create, write as often as needed, sync_and_close, then replace_destination
 * or place_if_absent; renaming before the sync could leave the name on incomplete bytes after a
 * crash. Entries are opened, renamed and removed relative to the folder's descriptor, so renaming
 * the folder meanwhile does not redirect them. fd_ and placed_ tell the destructor what is still
 * to be closed and removed.
 */
#include "restore/sibling_temp_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/file_sync.hpp"

namespace kelvoran {
namespace {

// Built from device and inode, so two paths to one folder share a lock: device 2049, inode 77 and
// "a.txt" give "2049:77/a.txt". The path text serves only when fstat fails.
std::string lock_key(const FolderHandle& folder, const std::string& name) {
  struct stat st {};
  if (::fstat(folder.fd(), &st) != 0) return folder.child_path(name);
  return fmt::format("{}:{}/{}", static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), name);
}

Result<std::string> temp_name_for(const FolderHandle& folder, const std::string& name) {
  KV_ASSIGN(temp, sibling_temp_path(folder.child_path(name)));
  const auto slash = temp.rfind('/');
  return slash == std::string::npos ? temp : temp.substr(slash + 1);
}

}  // namespace

Result<FileDigest> hash_open_file(int fd, const std::string& display_path) {
  // Through the descriptor's own entry, so the file hashed is the one opened, whatever its name now.
  auto digest = hash_file(fmt::format("/proc/self/fd/{}", fd));
  if (!digest) {
    EngineError error = std::move(digest.error());
    // The error would otherwise name the /proc entry, which tells the user nothing about the file.
    if (error.kind == ErrorKind::IoAt) error.path = display_path;
    return fail(std::move(error));
  }
  return digest;
}

Result<FileDigest> hash_entry(const FolderHandle& folder, const std::string& name, EntryIdentity* seen) {
  const std::string path = folder.child_path(name);
  // Non-blocking, so a FIFO put in place of the file cannot stall the open.
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(io_error_at(path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(io_error_at_text(path, "not a regular file"));
  }
  // Taken before the bytes are read, so it is filled in even when the hashing then fails.
  if (seen) *seen = identity_of(st);
  auto digest = hash_open_file(fd, path);
  ::close(fd);
  return digest;
}

Result<SiblingTempFile> SiblingTempFile::create(DestinationLocks& locks, FolderHandle folder, std::string name) {
  KV_ASSIGN(temp_name, temp_name_for(folder, name));
  // The lock comes before the open: the temporary name is the same for each writer of this
  // destination in the process, and O_TRUNC would cut off bytes another one is staging.
  auto guard = locks.acquire(lock_key(folder, name));
  const int fd = ::openat(folder.fd(), temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_at(folder.child_path(temp_name), errno));
  return SiblingTempFile(std::move(guard), std::move(folder), std::move(name), std::move(temp_name), fd);
}

SiblingTempFile::SiblingTempFile(SiblingTempFile&& other) noexcept
    : guard_(std::move(other.guard_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)),
      fd_(other.fd_),
      placed_(other.placed_) {
  // Keeps the moved-from destructor from closing the descriptor a second time.
  other.fd_ = -1;
  other.placed_ = true;  // the moved-from object owns no file any more
}

// guard_ is the first member and so destroyed last: the lock is let go only after the temporary
// file is removed.
SiblingTempFile::~SiblingTempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!placed_) ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
}

Status SiblingTempFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked: if 5000 of 8192 are accepted, the next round offers
    // the remaining 3192.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_at(temp_path(), errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status SiblingTempFile::sync_and_close() {
  KV_TRY(sync_descriptor(fd_, temp_path()));
  const int fd = fd_;
  // Cleared before the close, so the destructor cannot close the number again. On Linux the
  // descriptor is released even when close reports EINTR, which therefore counts as success.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(io_error_at(temp_path(), errno));
  return {};
}

Result<FileDigest> SiblingTempFile::hash_staged(EntryIdentity* seen) const {
  return hash_entry(folder_, temp_name_, seen);
}

Status SiblingTempFile::sync_folder_after_rename() { return sync_descriptor(folder_.fd(), folder_.path()); }

Status SiblingTempFile::replace_destination() {
  if (::renameat(folder_.fd(), temp_name_.c_str(), folder_.fd(), name_.c_str()) != 0) {
    return fail(io_error_at(destination_path(), errno));
  }
  // Set before the folder sync: even if that fails, the temporary name is gone and must not be
  // unlinked.
  placed_ = true;
  return sync_folder_after_rename();
}

Result<bool> SiblingTempFile::place_if_absent() {
  if (::renameat2(folder_.fd(), temp_name_.c_str(), folder_.fd(), name_.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    // placed_ stays false, so the destructor removes the staged file.
    if (err == EEXIST) return false;
    if (err != EINVAL && err != ENOSYS) return fail(io_error_at(destination_path(), err));
    // A file system without the no-replace rename: look, then rename.
    KV_ASSIGN(present, entry_identity(folder_, name_));
    if (present) return false;
    KV_TRY(replace_destination());
    return true;
  }
  placed_ = true;
  KV_TRY(sync_folder_after_rename());
  return true;
}

Result<FileDigest> SiblingTempFile::hash_destination() const { return hash_entry(folder_, name_); }

Result<std::optional<EntryIdentity>> SiblingTempFile::destination_identity() const {
  return entry_identity(folder_, name_);
}

}  // namespace kelvoran
