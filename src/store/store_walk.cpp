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

// What a walk is for: the measure (every regular file at any depth, its own log line for what
// cannot be read) and the list (the files two levels down whose folder and name form a hash, the
// audit's log line for a root or shard folder that cannot be read).
struct WalkPurpose {
  bool measure = false;
  bool list = false;
};

void log_unreadable_folder(const std::string& error, int depth, WalkPurpose purpose) {
  if (purpose.measure) log_warn(kTarget, "skipping unreadable object store entry", {{"error", error}});
  if (purpose.list && depth <= 1) log_warn(kTarget, "skipping unreadable object during audit", {{"error", error}});
}

// The file `name` in the shard folder `shard` listed when the two form a content hash.
void list_if_hash(std::string_view shard, const char* name, uint64_t size, StoreWalk& walk) {
  std::string hash = std::string(shard) + name;
  if (is_content_hash(hash)) walk.objects.push_back({std::move(hash), size});
}

// One folder of the walk. depth 0 is the root, 1 a shard folder (whose files are the listed
// objects); deeper folders are only measured.
void walk_store_folder(const std::string& folder, int depth, std::string_view shard, WalkPurpose purpose,
                       StoreWalk& walk) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log_unreadable_folder(io_error_at(folder, errno).display(), depth, purpose);
    return;
  }
  std::vector<std::string> subfolders;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) log_unreadable_folder(io_error_at(folder, errno).display(), depth, purpose);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kStagingName) continue;
    const bool listed_name = purpose.list && depth == 1 && shard.size() + name.size() == 64;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (entry->d_type == DT_REG) {
        walk.measure.count += 1;  // a file whose size cannot be read still counts, with 0 bytes
        if (listed_name) list_if_hash(shard, entry->d_name, 0, walk);
      } else if (purpose.measure) {
        log_warn(kTarget, "skipping unreadable object store entry",
                 {{"error", io_error_at(folder + "/" + entry->d_name, error).display()}});
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth == 0 || purpose.measure) subfolders.push_back(entry->d_name);
    } else if (S_ISREG(st.st_mode)) {
      walk.measure.count += 1;
      walk.measure.bytes += static_cast<uint64_t>(st.st_size);
      if (listed_name) list_if_hash(shard, entry->d_name, static_cast<uint64_t>(st.st_size), walk);
    }
  }
  ::closedir(dir);
  for (const std::string& sub : subfolders) walk_store_folder(folder + "/" + sub, depth + 1, sub, purpose, walk);
}

StoreWalk walk_for(const std::string& root, WalkPurpose purpose) {
  StoreWalk walk;
  walk_store_folder(root, 0, {}, purpose, walk);
  return walk;
}

}  // namespace

StoreWalk walk_object_store(const std::string& root) { return walk_for(root, {.measure = true, .list = true}); }

StoreMeasure measure_object_store(const std::string& root) { return walk_for(root, {.measure = true}).measure; }

std::vector<StoredObjectEntry> list_stored_objects(const std::string& root) {
  return walk_for(root, {.list = true}).objects;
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
