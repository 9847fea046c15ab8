#pragma once
// Replacing a file without ever showing a partial one: the bytes go into a temporary file beside
// the destination (".{name}.{pid}.kelvoran.tmp", in the same open folder), are synced, and are
// moved over the destination by one rename, after which the folder itself is synced. Until it
// has been placed, dropping the object removes the temporary file. It holds the destination's
// lock for its whole life.
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "restore/destination_locks.hpp"
#include "restore/folder_handle.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class SiblingTempFile {
 public:
  // Takes the lock of `name` in the folder, then creates the temporary file for writing
  // (truncated if present, mode 0666 before the umask, never through a link). Invalid when the
  // name is not a file name; IoAt on the temporary path when it cannot be created.
  static Result<SiblingTempFile> create(DestinationLocks& locks, FolderHandle folder, std::string name);

  SiblingTempFile(SiblingTempFile&& other) noexcept;
  SiblingTempFile(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(SiblingTempFile&&) = delete;
  ~SiblingTempFile();

  // Writes all of the bytes. IoAt on the temporary path.
  Status write(std::string_view bytes);
  // fsync, then close. IoAt on the temporary path.
  Status sync_and_close();
  // The hash of the temporary file as it lies on disk, read through the folder; `seen`, when
  // given, receives the identity of the file that was hashed.
  Result<FileDigest> hash_staged(EntryIdentity* seen = nullptr) const;

  // Moves the temporary file over whatever is at the destination, then syncs the folder.
  // IoAt on the destination.
  Status replace_destination();
  // The same, but only when nothing is at the destination: false (and nothing moved) when
  // something is there.
  Result<bool> place_if_absent();
  // The hash of what is at the destination now, read through the folder without following a link.
  Result<FileDigest> hash_destination() const;
  // What is at the destination now (device, inode, size, modification time), no link followed;
  // none when nothing is there. Costs one status call, never a read of the bytes.
  Result<std::optional<EntryIdentity>> destination_identity() const;

  const FolderHandle& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  std::string temp_path() const { return folder_.child_path(temp_name_); }
  std::string destination_path() const { return folder_.child_path(name_); }

 private:
  SiblingTempFile(DestinationLocks::Guard guard, FolderHandle folder, std::string name, std::string temp_name, int fd)
      : guard_(std::move(guard)), folder_(std::move(folder)), name_(std::move(name)), temp_name_(std::move(temp_name)), fd_(fd) {}
  Status sync_folder_after_rename();

  DestinationLocks::Guard guard_;
  FolderHandle folder_;
  std::string name_;
  std::string temp_name_;
  int fd_ = -1;
  bool placed_ = false;
};

// The hash of an open regular file, read from its start; failures are IoAt on `display_path`.
Result<FileDigest> hash_open_file(int fd, const std::string& display_path);

// Hashes the regular file `name` of the folder, opened without following a link; `seen`, when
// given, receives its identity as opened. IoAt on its path (also when it is not a regular file).
Result<FileDigest> hash_entry(const FolderHandle& folder, const std::string& name, EntryIdentity* seen = nullptr);

}  // namespace kelvoran
