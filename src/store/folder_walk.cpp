/*
 * Reads one folder of the store at a time, adding totals, listed objects and warnings to the
 * caller's FolderWalk. Subfolders are either walked by recursion or handed back as names, so a
 * caller can walk them separately and join the results with append_walk. Joining in walk order
 * before log_walk_warnings keeps the warnings in that order.
 */
#include "store/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <utility>

namespace kelvoran {

namespace {

constexpr const char* kTarget = "kelvoran_lib::store::object_store";
constexpr const char* kStagingName = ".tmp";

// With both purposes set, an unreadable root or shard folder gives two warnings, the measure's
// first; deeper down only the measure reports.
void note_unreadable_folder(const std::string& error, int depth, WalkPurpose purpose, FolderWalk& walk) {
  if (purpose.measure) walk.warnings.push_back({"skipping unreadable object store entry", error});
  if (purpose.list && depth <= 1) walk.warnings.push_back({"skipping unreadable object during audit", error});
}

// The file `name` in the shard folder `shard` listed when the two form a content hash.
void list_if_hash(std::string_view shard, const char* name, uint64_t size, StoreWalk& found) {
  std::string hash = std::string(shard) + name;
  if (is_content_hash(hash)) found.objects.push_back({std::move(hash), size});
}

}  // namespace

// The regular files seen are counted whatever the purpose; the purpose decides how deep the walk
// goes, what is listed and which warnings are kept.
void walk_store_folder(const std::string& folder, int depth, std::string_view shard, WalkPurpose purpose,
                       FolderWalk& walk, std::vector<std::string>* below) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    note_unreadable_folder(io_error_at(folder, errno).display(), depth, purpose, walk);
    return;
  }
  StoreWalk& found = walk.found;
  std::vector<std::string> subfolders;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so a
    // value left by an earlier call must be cleared each time.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) note_unreadable_folder(io_error_at(folder, errno).display(), depth, purpose, walk);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kStagingName) continue;
    // The length is compared first so that a hash text is built only for names that could complete
    // one, such as 62 characters under a two-character shard.
    const bool listed_name = purpose.list && depth == 1 && shard.size() + name.size() == 64;
    struct stat st;
    // Links are not followed: they are neither counted nor entered, so a link to a parent folder
    // cannot make the walk loop.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (entry->d_type == DT_REG) {
        found.measure.count += 1;  // a file whose size cannot be read still counts, with 0 bytes
        if (listed_name) list_if_hash(shard, entry->d_name, 0, found);
      } else if (purpose.measure) {
        walk.warnings.push_back(
            {"skipping unreadable object store entry", io_error_at(folder + "/" + entry->d_name, error).display()});
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A list alone needs just the shard folders under the root; the measure descends everywhere.
      if (depth == 0 || purpose.measure) subfolders.push_back(entry->d_name);
    } else if (S_ISREG(st.st_mode)) {
      found.measure.count += 1;
      found.measure.bytes += static_cast<uint64_t>(st.st_size);
      if (listed_name) list_if_hash(shard, entry->d_name, static_cast<uint64_t>(st.st_size), found);
    }
  }
  ::closedir(dir);
  if (below) {
    std::move(subfolders.begin(), subfolders.end(), std::back_inserter(*below));
    return;
  }
  // The folder is already closed here, so recursion holds no descriptor per level. The name passed
  // as shard matters only at depth 1.
  for (const std::string& sub : subfolders) walk_store_folder(folder + "/" + sub, depth + 1, sub, purpose, walk);
}

void append_walk(FolderWalk& into, FolderWalk&& part) {
  into.found.measure.count += part.found.measure.count;
  into.found.measure.bytes += part.found.measure.bytes;
  std::move(part.found.objects.begin(), part.found.objects.end(), std::back_inserter(into.found.objects));
  std::move(part.warnings.begin(), part.warnings.end(), std::back_inserter(into.warnings));
}

void log_walk_warnings(const FolderWalk& walk) {
  for (const WalkWarning& warning : walk.warnings) log_warn(kTarget, warning.message, {{"error", warning.error}});
}

}  // namespace kelvoran
