#include "store/store_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "logging/logger.hpp"

namespace kelvoran {

namespace {

constexpr const char* kTarget = "kelvoran_lib::store::object_store";
constexpr const char* kStagingName = ".tmp";

bool is_directory_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void measure_folder(const std::string& folder, StoreMeasure& measure) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log_warn(kTarget, "skipping unreadable object store entry", {{"error", io_error_at(folder, errno).display()}});
    return;
  }
  std::vector<std::string> subfolders;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        log_warn(kTarget, "skipping unreadable object store entry", {{"error", io_error_at(folder, errno).display()}});
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kStagingName) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (entry->d_type == DT_REG) {
        measure.count += 1;  // a file whose size cannot be read still counts
      } else {
        log_warn(kTarget, "skipping unreadable object store entry",
                 {{"error", io_error_at(folder + "/" + entry->d_name, error).display()}});
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(folder + "/" + entry->d_name);
    } else if (S_ISREG(st.st_mode)) {
      measure.count += 1;
      measure.bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  ::closedir(dir);
  for (const std::string& sub : subfolders) measure_folder(sub, measure);
}

// A folder of walk_object_store that could not be read: the two walks it stands for each logged
// a root or shard folder they could not read.
void log_unreadable_folder(const std::string& error, int depth) {
  log_warn(kTarget, "skipping unreadable object store entry", {{"error", error}});
  if (depth <= 1) log_warn(kTarget, "skipping unreadable object during audit", {{"error", error}});
}

// One folder of walk_object_store. depth 0 is the root, 1 a shard folder (whose files are the
// listed objects), deeper folders are only measured.
void walk_store_folder(const std::string& folder, int depth, std::string_view shard, StoreWalk& walk) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log_unreadable_folder(io_error_at(folder, errno).display(), depth);
    return;
  }
  std::vector<std::string> subfolders;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        log_unreadable_folder(io_error_at(folder, errno).display(), depth);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kStagingName) continue;
    const bool listed_name = depth == 1 && shard.size() + name.size() == 64;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (entry->d_type == DT_REG) {
        walk.measure.count += 1;  // a file whose size cannot be read still counts, with 0 bytes
        if (listed_name) {
          std::string hash = std::string(shard) + entry->d_name;
          if (is_content_hash(hash)) walk.objects.push_back({std::move(hash), 0});
        }
      } else {
        log_warn(kTarget, "skipping unreadable object store entry",
                 {{"error", io_error_at(folder + "/" + entry->d_name, error).display()}});
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(entry->d_name);
    } else if (S_ISREG(st.st_mode)) {
      walk.measure.count += 1;
      walk.measure.bytes += static_cast<uint64_t>(st.st_size);
      if (listed_name) {
        std::string hash = std::string(shard) + entry->d_name;
        if (is_content_hash(hash)) walk.objects.push_back({std::move(hash), static_cast<uint64_t>(st.st_size)});
      }
    }
  }
  ::closedir(dir);
  for (const std::string& sub : subfolders) walk_store_folder(folder + "/" + sub, depth + 1, sub, walk);
}

}  // namespace

StoreWalk walk_object_store(const std::string& root) {
  StoreWalk walk;
  walk_store_folder(root, 0, {}, walk);
  return walk;
}

StoreMeasure measure_object_store(const std::string& root) {
  StoreMeasure measure;
  measure_folder(root, measure);
  return measure;
}

std::vector<StoredObjectEntry> list_stored_objects(const std::string& root) {
  std::vector<StoredObjectEntry> objects;
  DIR* top = ::opendir(root.c_str());
  if (!top) {
    log_warn(kTarget, "skipping unreadable object during audit", {{"error", io_error_at(root, errno).display()}});
    return objects;
  }
  for (;;) {
    errno = 0;
    const dirent* shard = ::readdir(top);
    if (!shard) {
      if (errno != 0) {
        log_warn(kTarget, "skipping unreadable object during audit", {{"error", io_error_at(root, errno).display()}});
      }
      break;
    }
    const std::string shard_name = shard->d_name;
    if (shard_name == "." || shard_name == ".." || !is_directory_entry(::dirfd(top), shard)) continue;
    const std::string shard_path = root + "/" + shard_name;
    DIR* dir = ::opendir(shard_path.c_str());
    if (!dir) {
      log_warn(kTarget, "skipping unreadable object during audit",
               {{"error", io_error_at(shard_path, errno).display()}});
      continue;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) {
          log_warn(kTarget, "skipping unreadable object during audit",
                   {{"error", io_error_at(shard_path, errno).display()}});
        }
        break;
      }
      const std::string hash = shard_name + entry->d_name;
      if (!is_content_hash(hash)) continue;
      struct stat st;
      const bool stat_ok = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      const bool regular = stat_ok ? S_ISREG(st.st_mode) : entry->d_type == DT_REG;
      if (!regular) continue;
      objects.push_back({hash, stat_ok ? static_cast<uint64_t>(st.st_size) : 0});
    }
    ::closedir(dir);
  }
  ::closedir(top);
  return objects;
}

uint64_t database_bytes_on_disk(const std::string& database_path) {
  uint64_t total = 0;
  for (const std::string& path : {database_path, database_path + "-wal", database_path + "-shm"}) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace kelvoran
