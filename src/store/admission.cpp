#include "store/admission.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "core/file_sync.hpp"
#include "core/utf8.hpp"
#include "store/file_io.hpp"
#include "store/object_files.hpp"
#include "store/object_store.hpp"
#include "store/path_names.hpp"

namespace kelvoran {

using namespace store_detail;

namespace {

// Admission; with `deferred`, the folders that must be synced before a row names the object are
// added there instead of being synced now.
Result<ObjectAdmission> admit_with(StagedObject staged, const std::string& root, std::string_view offered_hash,
                                   std::set<std::string>* deferred) {
  if (staged.content_hash() != offered_hash) {
    return fail(conflict(fmt::format(
        "the bytes read hash to {}\u2026 and were offered as {}\u2026, so they were not admitted under an identity "
        "they do not have",
        truncate_chars(staged.content_hash(), 12), truncate_chars(offered_hash, 12))));
  }
  KV_ASSIGN(path, object_path(root, staged.content_hash()));
  if (const RegularFileStat existing = stat_regular_file(path); existing.is_regular) {
    return ObjectAdmission{true, existing.size};
  }

  const std::string shard = parent_folder_of(path);
  bool shard_created = false;
  std::string temp_path;
  // A collection removes shard folders it emptied; one can go between the mkdir and the rename,
  // so a rename that finds no folder while the staged file is still there makes it again.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(shard.c_str(), 0777) == 0) {
      shard_created = true;
    } else if (errno == ENOENT) {
      // The store root itself is missing; make it and its ancestors.
      if (auto made = create_folder_all(shard); !made) {
        if (temp_path.empty()) staged.release();  // left in staging; start-up clears it
        return fail(made.error());
      }
      shard_created = true;
    } else if (errno != EEXIST) {
      const int error = errno;
      if (temp_path.empty()) staged.release();
      return fail(io_error_at(shard, error));
    }

    if (temp_path.empty()) temp_path = staged.release();
    if (::rename(temp_path.c_str(), path.c_str()) == 0) break;
    const int error = errno;
    if (error == ENOENT && attempt < 4 && ::access(temp_path.c_str(), F_OK) == 0) continue;
    remove_quietly(temp_path);
    if (const RegularFileStat existing = stat_regular_file(path); existing.is_regular) {
      return ObjectAdmission{true, existing.size};
    }
    return fail(io_error_at(path, error));
  }
  // The database will soon name this object; make its name durable too. A shard folder gone
  // already was emptied by a collection that took the object: the holder's writer confirms the
  // object under the database lock and stores it again.
  if (deferred) {
    deferred->insert(shard);
    if (shard_created) deferred->insert(root);
  } else {
    if (auto synced = sync_folder(shard); !synced && ::access(shard.c_str(), F_OK) == 0) return fail(synced.error());
    if (shard_created) KV_TRY(sync_folder(root));
  }
  return ObjectAdmission{false, staged.size()};
}

}  // namespace

Result<ObjectAdmission> admit_staged_object(StagedObject staged, const std::string& root,
                                            std::string_view offered_hash) {
  return admit_with(std::move(staged), root, offered_hash, nullptr);
}

Result<ObjectAdmission> admit_staged_object_deferring_folders(StagedObject staged, const std::string& root,
                                                              std::string_view offered_hash,
                                                              std::set<std::string>& folders_to_sync) {
  return admit_with(std::move(staged), root, offered_hash, &folders_to_sync);
}

Result<ObjectAdmission> store_file_object(const ObjectStore& store, const SourceFile& source,
                                          std::string_view expected_hash) {
  KV_ASSIGN(path, object_path(store.root(), expected_hash));
  if (const RegularFileStat existing = stat_regular_file(path); existing.is_regular) {
    return ObjectAdmission{true, existing.size};
  }
  auto opened = open_outside_file(source.path, source.link);
  if (!opened) {
    // A FIFO, a device or a folder in the file's place holds no bytes of that content.
    if (opened.error().kind != ErrorKind::Invalid) return fail(std::move(opened.error()));
    return fail(conflict(fmt::format("{} is no longer a regular file, so it does not hold the bytes expected of it",
                                     utf8_lossy(source.path))));
  }
  // One byte beyond the expected size is enough to tell that the file has changed; the hash of
  // what was read then differs and admission refuses it.
  KV_ASSIGN(staged,
            stage_object(store.staging(), opened->fd.release(), source.path, read_limit_for(source.expected_size)));
  return admit_staged_object(std::move(staged), store.root(), expected_hash);
}

Result<StoredFile> store_new_file(const ObjectStore& store, const SourceFile& source) {
  KV_ASSIGN(opened, open_outside_file(source.path, source.link));
  KV_ASSIGN(staged,
            stage_object(store.staging(), opened.fd.release(), source.path, read_limit_for(source.expected_size)));
  if (staged.size() > source.expected_size) {
    return fail(conflict(fmt::format("{} holds more than the {} bytes it was expected to hold",
                                     utf8_lossy(source.path), source.expected_size)));
  }
  StoredFile stored{{staged.content_hash(), staged.size()}, {}};
  KV_ASSIGN(admission, admit_staged_object(std::move(staged), store.root(), stored.digest.content_hash));
  stored.admission = admission;
  return stored;
}

}  // namespace kelvoran
