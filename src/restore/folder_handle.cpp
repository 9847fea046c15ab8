/*
 * Walks from a root folder down to the parent of a target, opening each component relative to the
 * descriptor of the one before, so a folder already reached cannot be swapped by renaming its
 * path. FolderHandle owns the descriptor and passes it on by move, so the walk holds one finished
 * level at a time. The path kept beside it serves messages only. free_of_links asks a similar
 * question by path alone and keeps nothing open, so its answer describes just the moment of the
 * call.
 */
#include "restore/folder_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/resolve_folder.hpp"

namespace kelvoran {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Needed because opening a link with both O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, which
// a plain file gives as well.
bool is_link_at(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderHandle::child_path(std::string_view name) const {
  std::string out = path_;
  // A root of "/" already ends in a slash, so "/" and "a" give "/a", while "/a" and "b" give
  // "/a/b".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

Result<FolderHandle> open_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return fail(io_error_at(path, errno));
  return FolderHandle(fd, path);
}

std::optional<std::vector<std::string>> components_below(const std::string& root, const std::string& path) {
  if (path == root || !path_within(path, root)) return std::nullopt;
  std::string_view rest(path);
  rest.remove_prefix(root.size());
  std::vector<std::string> parts;
  // Empty pieces are dropped: for root "/p" and path "/p/a//b" the rest is "/a//b", which yields a
  // and b.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    if (!piece.empty()) parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

EngineError link_refusal(std::string_view key) {
  return invalid(std::string(key) + " passes through a link to somewhere outside this project, so KELVORAN will not write there");
}

bool free_of_links(const std::string& root, const std::string& path) {
  const auto parts = components_below(root, path);
  if (!parts) return false;
  std::string so_far = root;
  for (const auto& part : *parts) {
    if (so_far.empty() || so_far.back() != '/') so_far += '/';
    so_far += part;
    struct stat st {};
    // Below a component that does not exist there can be no link, so the walk may end here.
    if (::lstat(so_far.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

Result<FolderBeneath> open_parent_beneath(const std::string& root, const std::vector<std::string>& components,
                                          std::string_view key, bool create) {
  // The root itself is not followed either: a link put in its place since it was resolved
  // would carry every write below it somewhere else.
  const int root_fd = ::open(root.c_str(), kFolderFlags | O_NOFOLLOW);
  if (root_fd < 0) {
    const int err = errno;
    if (err == ELOOP) return fail(link_refusal(key));
    return fail(io_error_at(root, err));
  }
  FolderHandle current(root_fd, root);
  // The last component is left to the caller: a, b, c.txt opens a and then b, and a single
  // component returns the root itself.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string& name = components[i];
    int fd = ::openat(current.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return FolderBeneath{};
      // EEXIST is accepted because someone else may have made the folder meanwhile. The reopening
      // still refuses a link put there.
      if (::mkdirat(current.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(io_error_at(current.child_path(name), errno));
      }
      fd = ::openat(current.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      // errno is saved first, since is_link_at makes a system call that can overwrite it.
      const int err = errno;
      if (err == ELOOP || is_link_at(current.fd(), name)) return fail(link_refusal(key));
      return fail(io_error_at(current.child_path(name), err));
    }
    // The child path is built before the assignment replaces the parent's path and closes its
    // descriptor.
    current = FolderHandle(fd, current.child_path(name));
  }
  return FolderBeneath{std::move(current)};
}

Result<std::optional<EntryIdentity>> entry_identity(const FolderHandle& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<EntryIdentity>();
    return fail(io_error_at(folder.child_path(name), err));
  }
  return std::optional<EntryIdentity>(identity_of(st));
}

EntryIdentity identity_of(const struct stat& st) {
  EntryIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.mode = st.st_mode;
  id.size = st.st_size;
  // Seconds are widened to 64 bits before multiplying; 2 s and 5 ns give 2,000,000,005.
  id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace kelvoran
