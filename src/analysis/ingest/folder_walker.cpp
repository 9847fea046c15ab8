#include "analysis/ingest/folder_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kelvoran {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

WalkEntryType type_from_mode(mode_t mode) {
  if (S_ISDIR(mode)) return WalkEntryType::Directory;
  if (S_ISREG(mode)) return WalkEntryType::Regular;
  if (S_ISLNK(mode)) return WalkEntryType::Symlink;
  return WalkEntryType::Other;
}

class Walker {
 public:
  Walker(const std::string& root, const WalkVisitor& visitor) : root_(root), visitor_(visitor) {}

  // Walks the folder whose key is in key_; false when a visitor asked to stop.
  bool walk_folder_fd(DIR* dir, uint32_t depth) {
    const int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      dirent* item = ::readdir(dir);
      if (!item) {
        if (errno != 0) return report({key_, true, io_error_at(display_path(key_), errno)});
        return true;
      }
      const std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      // The key buffer grows by this entry for the length of its visit.
      const size_t parent_length = key_.size();
      if (parent_length > 0) key_.push_back('/');
      key_.append(name);
      const bool go_on = visit(fd, item, name, depth + 1);
      key_.resize(parent_length);
      if (!go_on) return false;
    }
  }

 private:
  bool visit(int fd, const dirent* item, std::string_view name, uint32_t depth) {
    WalkEntryType type;
    switch (item->d_type) {
      case DT_DIR: type = WalkEntryType::Directory; break;
      case DT_REG: type = WalkEntryType::Regular; break;
      case DT_LNK: type = WalkEntryType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          const int err = errno;
          if (err == ENOENT) return true;  // gone since it was listed
          return report({key_, false, io_error_at(display_path(key_), err)});
        }
        type = type_from_mode(st.st_mode);
        break;
      }
      default: type = WalkEntryType::Other; break;
    }

    const WalkControl control = visitor_.on_entry(WalkEntry{fd, name, key_, depth, type});
    if (control == WalkControl::Stop) return false;
    if (type != WalkEntryType::Directory || control == WalkControl::SkipFolder) return true;

    const int child_fd = ::openat(fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd < 0) {
      const int err = errno;
      // Gone, or replaced by a link or a file since it was listed: nothing to enter.
      if (err == ENOENT || err == ELOOP || err == ENOTDIR) return true;
      return report({key_, true, io_error_at(display_path(key_), err)});
    }
    DirHandle child(::fdopendir(child_fd));
    if (!child) {
      const int err = errno;
      ::close(child_fd);
      return report({key_, true, io_error_at(display_path(key_), err)});
    }
    return walk_folder_fd(child.get(), depth);
  }

  bool report(const WalkError& error) { return visitor_.on_error(error) != WalkControl::Stop; }
  std::string display_path(const std::string& key) const { return key.empty() ? root_ : root_ + "/" + key; }

  const std::string& root_;
  const WalkVisitor& visitor_;
  std::string key_;  // key of the entry being visited, or of the folder being listed
};

}  // namespace

Result<bool> walk_folder(const std::string& root, const WalkVisitor& visitor) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(root, errno));
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return fail(io_error_at(root, err));
  }
  // A root that opens but cannot be listed fails as a whole, before anything is visited.
  errno = 0;
  dirent* first = ::readdir(dir.get());
  if (!first && errno != 0) return fail(io_error_at(root, errno));
  ::rewinddir(dir.get());
  Walker walker(root, visitor);
  return walker.walk_folder_fd(dir.get(), 0);
}

}  // namespace kelvoran
