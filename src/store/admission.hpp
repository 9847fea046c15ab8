#pragma once
// Moving staged bytes to their address by one rename, and copying a file from outside in.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "core/outside_file.hpp"
#include "store/content_hash.hpp"
#include "store/staging.hpp"

namespace kelvoran {

class ObjectStore;

// The outcome of admitting a staged object. already_present: the store held the content before,
// so the staged copy was dropped. size: the staged size when it was moved into place, otherwise
// the size of the file already in the store.
struct ObjectAdmission {
  bool already_present = false;
  uint64_t size = 0;
};

// Moves the staged bytes to their address. Conflict when the staged hash is not the offered
// one ("the bytes read hash to {a}… and were offered as {b}…, so they were not admitted under an
// identity they do not have"), Invalid for the hash text, IoAt on the shard folder or the
// object's path. The folder holding a newly placed object is fsynced.
Result<ObjectAdmission> admit_staged_object(StagedObject staged, const std::string& root, std::string_view offered_hash);
// The same, but the folders that must be synced before a row names the object (its shard, and
// the root when the shard was made) are added to `folders_to_sync` instead of being synced.
Result<ObjectAdmission> admit_staged_object_deferring_folders(StagedObject staged, const std::string& root,
                                                              std::string_view offered_hash,
                                                              std::set<std::string>& folders_to_sync);

// A file from outside the store to copy in: the size it had when it was measured (at most one
// byte more is ever read from it) and whether a link as its final component is followed.
struct SourceFile {
  std::string path{};
  uint64_t expected_size = 0;
  FinalLink link = FinalLink::Follow;
};

// Opens the source (open_outside_file), stages it and admits it under expected_hash, unless a
// regular file is already at the object's address (then already_present with that file's size,
// nothing copied). Conflict when the source is no longer a regular file or its bytes (of another
// size, or other bytes) hash otherwise; IoAt when it cannot be opened or read.
Result<ObjectAdmission> store_file_object(const ObjectStore& store, const SourceFile& source,
                                          std::string_view expected_hash);

// A new file stored in one pass: its bytes are hashed while they are copied into staging and
// admitted under that hash. For callers that need no hash before deciding to copy; the digest is
// that of exactly the bytes stored. Conflict when it holds more than its expected size by now.
struct StoredFile {
  FileDigest digest{};
  ObjectAdmission admission{};
};
Result<StoredFile> store_new_file(const ObjectStore& store, const SourceFile& source);

}  // namespace kelvoran
