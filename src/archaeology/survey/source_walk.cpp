/*
 * Walks one folder tree on demand: each call to next() runs until it has a file or an error to
 * hand out. Entering a folder reads its whole listing into a frame and closes the descriptor, so
 * depth costs memory but no open descriptors. The top frame is the folder being worked through,
 * and its parents wait below with their cursors. The root and the folders below it are opened
 * differently, but both end in push_listing, which applies the exclusion and visited checks.
 */
#include "archaeology/survey/source_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/archive_paths.hpp"
#include "core/unique_fd.hpp"

namespace kelvoran {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// More parents than any real path has: the climb towards "/" stops here whatever happens.
constexpr int kMaxClimb = 65536;

// Asks the open descriptor, not the path, so the answer belongs to the folder about to be listed
// even if the path is renamed meanwhile.
std::optional<FolderIdentity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::set<FolderIdentity> archive_folder_identities(const std::string& data_dir) {
  std::set<FolderIdentity> identities;
  for (const std::string& folder : ArchivePaths::under(data_dir).folders()) {
    if (auto identity = folder_identity(folder)) identities.insert(*identity);
  }
  return identities;
}

SourceWalk::SourceWalk(std::string root, std::set<FolderIdentity> excluded)
    : root_(std::move(root)), excluded_(std::move(excluded)) {}

// Climbs through ".." from the opened folder, so the real parents are tested however the root was
// spelled.
bool SourceWalk::lies_inside_excluded(int fd) const {
  if (excluded_.empty()) return false;
  // A descriptor of its own: the climb closes each one it leaves, while the caller's `fd` must
  // stay open for push_listing.
  UniqueFd current(::openat(fd, ".", kFolderFlags));
  std::optional<FolderIdentity> here = current.valid() ? identity_of(current.get()) : std::nullopt;
  for (int climb = 0; here && climb < kMaxClimb; ++climb) {
    if (excluded_.contains(*here)) return true;
    UniqueFd parent(::openat(current.get(), "..", kFolderFlags));
    if (!parent.valid()) return false;
    const std::optional<FolderIdentity> above = identity_of(parent.get());
    if (!above || *above == *here) return false;  // "/" is its own parent
    current = std::move(parent);
    here = above;
  }
  return false;
}

// Takes ownership of `fd`: it is closed on every way out, so callers must not touch it afterwards.
bool SourceWalk::push_listing(int fd, std::string path, bool& failed) {
  const std::optional<FolderIdentity> identity = identity_of(fd);
  if (!identity) {
    ::close(fd);
    failed = true;
    return false;
  }
  // The insert marks the folder as visited before it is listed, so one whose listing fails is not
  // tried again under another path.
  if (excluded_.contains(*identity) || !visited_.insert(*identity).second) {
    ::close(fd);
    return false;
  }
  // From here the stream owns `fd`, and closedir releases both.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    failed = true;
    return false;
  }
  Frame frame;
  frame.path = std::move(path);
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before the call
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) failed = true;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    Entry e{entry->d_name, EntryKind::Other};
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not say in the listing; the entry itself is asked, links not followed.
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // DT_LNK stands for everything neither file nor folder; such an entry stays Other and is
        // passed over.
        type = S_ISREG(st.st_mode) ? DT_REG : (S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK);
      } else {
        e.kind = EntryKind::Unknown;
      }
    }
    if (type == DT_REG) e.kind = EntryKind::File;
    if (type == DT_DIR) e.kind = EntryKind::Folder;
    frame.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // A listing that broke off is dropped whole: next() reports the folder as one error and none of
  // its entries.
  if (failed) return false;
  stack_.push_back(std::move(frame));
  return true;
}

bool SourceWalk::enter_root(bool& failed) {
  // The root is the one place a link is followed: the user named it.
  const int fd = ::open(root_.c_str(), kFolderFlags);
  if (fd < 0) {
    failed = true;
    return false;
  }
  // Only the root needs the climb; below it each folder is entered from its parent, so
  // push_listing's own check meets an excluded one first.
  if (lies_inside_excluded(fd)) {
    ::close(fd);
    return false;
  }
  return push_listing(fd, root_, failed);
}

bool SourceWalk::enter_folder(const std::string& path, bool& failed) {
  const int fd = ::open(path.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) {
    // Replaced by a link or by something else since it was listed: not a folder of this walk.
    if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) failed = true;
    return false;
  }
  return push_listing(fd, path, failed);
}

WalkStep SourceWalk::next() {
  if (!started_) {
    started_ = true;
    bool failed = false;
    // A root that is skipped rather than failed leaves the stack empty, and the walk falls through
    // to End.
    if (!enter_root(failed) && failed) return WalkStep{WalkStep::Kind::Error, root_};
  }
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.next == frame.entries.size()) {
      stack_.pop_back();
      continue;
    }
    // The cursor moves before any descent, so when a subfolder's frame is popped the parent
    // resumes at the entry after it.
    const Entry& entry = frame.entries[frame.next++];
    std::string path = join_path(frame.path, entry.name);
    switch (entry.kind) {
      case EntryKind::File:
        return WalkStep{WalkStep::Kind::File, std::move(path)};
      case EntryKind::Unknown:
        return WalkStep{WalkStep::Kind::Error, std::move(path)};
      case EntryKind::Folder: {
        bool failed = false;
        // `frame` may move when the stack grows; nothing of it is used after this.
        if (!enter_folder(path, failed) && failed) return WalkStep{WalkStep::Kind::Error, std::move(path)};
        break;
      }
      case EntryKind::Other:
        break;
    }
  }
  return WalkStep{};
}

}  // namespace kelvoran
