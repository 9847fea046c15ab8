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

std::string join_key(std::string_view parent, std::string_view name) {
  std::string key;
  key.reserve(parent.size() + 1 + name.size());
  if (!parent.empty()) {
    key.append(parent);
    key.push_back('/');
  }
  key.append(name);
  return key;
}

class Walker {
 public:
  Walker(const std::string& root, const WalkVisitor& visitor) : root_(root), visitor_(visitor) {}

  // false when a visitor asked to stop.
  bool walk_folder_fd(DIR* dir, const std::string& key, uint32_t depth) {
    const int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      dirent* item = ::readdir(dir);
      if (!item) {
        if (errno != 0) return report({key, true, io_error_at(display_path(key), errno)});
        return true;
      }
      const std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      const std::string child_key = join_key(key, name);

      WalkEntryType type;
      switch (item->d_type) {
        case DT_DIR: type = WalkEntryType::Directory; break;
        case DT_REG: type = WalkEntryType::Regular; break;
        case DT_LNK: type = WalkEntryType::Symlink; break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err == ENOENT) continue;  // gone since it was listed
            if (!report({child_key, false, io_error_at(display_path(child_key), err)})) return false;
            continue;
          }
          type = type_from_mode(st.st_mode);
          break;
        }
        default: type = WalkEntryType::Other; break;
      }

      const WalkEntry entry{fd, name, child_key, depth + 1, type};
      const WalkControl control = visitor_.on_entry(entry);
      if (control == WalkControl::Stop) return false;
      if (type != WalkEntryType::Directory || control == WalkControl::SkipFolder) continue;

      const int child_fd = ::openat(fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) {
        const int err = errno;
        if (err == ENOENT) continue;
        // ELOOP/ENOTDIR: replaced by a link or a file since it was listed; not a folder to enter.
        if (err == ELOOP || err == ENOTDIR) continue;
        if (!report({child_key, true, io_error_at(display_path(child_key), err)})) return false;
        continue;
      }
      DirHandle child(::fdopendir(child_fd));
      if (!child) {
        const int err = errno;
        ::close(child_fd);
        if (!report({child_key, true, io_error_at(display_path(child_key), err)})) return false;
        continue;
      }
      if (!walk_folder_fd(child.get(), child_key, depth + 1)) return false;
    }
  }

 private:
  bool report(const WalkError& error) { return visitor_.on_error(error) != WalkControl::Stop; }
  std::string display_path(const std::string& key) const { return key.empty() ? root_ : root_ + "/" + key; }

  const std::string& root_;
  const WalkVisitor& visitor_;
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
  return walker.walk_folder_fd(dir.get(), std::string(), 0);
}

}  // namespace kelvoran
