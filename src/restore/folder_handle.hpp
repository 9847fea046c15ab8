#pragma once
// Folders below a project root reached one component at a time without following any link, so
// that a link put in place of a folder can never redirect a write to somewhere else.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

// An open folder descriptor and the path it was reached by (for messages).
class FolderHandle {
 public:
  FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The path of an entry of this folder.
  std::string child_path(std::string_view name) const;

 private:
  int fd_;
  std::string path_;
};

// Opens a folder by its path, links followed (a folder the user chose, or a canonical root).
// IoAt on the path.
Result<FolderHandle> open_folder(const std::string& path);

// The components of `path` below `root`, or none when it does not lie strictly below it.
std::optional<std::vector<std::string>> components_below(const std::string& root, const std::string& path);

// The INVALID refusal of a key whose way passes through a link.
EngineError link_refusal(std::string_view key);

// True when no component of `path` below `root` is a symbolic link (the last one included):
// the walk asks each prefix's status without following links and stops with true at the first
// that does not exist. False for a link, any other status failure, or a path not under root.
bool free_of_links(const std::string& root, const std::string& path);

// How opening the folder of a key below the root ended.
struct FolderBeneath {
  std::optional<FolderHandle> folder;  // none: a component does not exist (and was not created)
};

// Opens the folder holding the last of `components`, starting from the root and following no
// link. With `create`, missing folders are made (mode 0777 before the umask) on the way. A link
// (or anything but a folder) on the way is the link refusal of `key`; other failures are IoAt on
// the component's path.
Result<FolderBeneath> open_parent_beneath(const std::string& root, const std::vector<std::string>& components,
                                          std::string_view key, bool create);

// What an entry of a folder is, links not followed; none when nothing is there.
struct EntryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const EntryIdentity&) const = default;
};
EntryIdentity identity_of(const struct stat& st);
Result<std::optional<EntryIdentity>> entry_identity(const FolderHandle& folder, const std::string& name);

}  // namespace kelvoran
