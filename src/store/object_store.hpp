#pragma once
// Content-addressed object store. The object with hash h lives at objects/h[0..2]/h[2..64] and
// is written through the staging folder objects/.tmp: bytes are copied in under a temporary
// name, hashed while copying, synced, then moved into place by one rename. An object file is
// never rewritten in place, so readers need no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_watch.hpp"
#include "core/engine_error.hpp"
#include "core/outside_file.hpp"
#include "database/database.hpp"
#include "database/object_rows.hpp"  // upsert_object_row

namespace kelvoran {

// The SHA-256 of an object's bytes as exactly 64 lower-case hex digits. Values produced by this
// module are always valid; text from outside is checked with check_content_hash.
using ContentHash = std::string;

bool is_content_hash(std::string_view text);
// Invalid "not a valid sha-256 content hash: {text}" unless the text is a ContentHash.
Status check_content_hash(std::string_view text);

class ObjectStore {
 public:
  // root: the "objects" folder of the archive; staging: its ".tmp" folder.
  ObjectStore(std::string root, std::string staging) : root_(std::move(root)), staging_(std::move(staging)) {}
  const std::string& root() const { return root_; }
  const std::string& staging() const { return staging_; }

 private:
  std::string root_{};
  std::string staging_{};
};

using ObjectStoreHandle = std::shared_ptr<ObjectStore>;

// A hashed file: its content hash and the number of bytes read.
struct FileDigest {
  ContentHash content_hash{};
  uint64_t size = 0;
};

// Reads the file in 64 KiB chunks. IoAt on the path when it cannot be opened or read. For the
// archive's own files; a file from outside is opened with open_outside_file and hashed by
// hash_descriptor within the size it should have.
Result<FileDigest> hash_file(const std::string& path);
// The same over an open descriptor, from its current position, ending after `read_limit` bytes;
// path only names it in errors. The descriptor stays open. The watch is asked before every MiB:
// a raised one ends the hashing with stopped_by_cancel().
Result<FileDigest> hash_descriptor(int fd, const std::string& path, uint64_t read_limit = UINT64_MAX,
                                   const CancelWatch& cancel = no_cancel());
ContentHash sha256_hex(std::string_view bytes);
// The same, in 1 MiB pieces with the watch asked before each: stopped_by_cancel() once raised.
Result<ContentHash> sha256_hex(std::string_view bytes, const CancelWatch& cancel);

// root / h[0..2] / h[2..64]; Invalid for a text that is not a ContentHash.
Result<std::string> object_path(const std::string& root, std::string_view hash);

// The object's whole content. Invalid (hash text), ObjectMissing carrying the hash when no file
// is there, IoAt on the object's path for any other failure.
Result<std::string> read_object(const std::string& root, std::string_view hash);

// An object file opened for reading in pieces, with the size fstat gave for it.
struct OpenedObject {
  UniqueFd fd;
  uint64_t size = 0;
};

// The object's file, open for reading, so a caller can hand it on without holding its bytes.
// Errors as read_object; IoAt (EISDIR) when what is at the object's path is not a regular file.
Result<OpenedObject> open_object(const std::string& root, std::string_view hash);

// True when a regular file (symbolic links followed) is at the object's path; false for an
// invalid hash or any stat failure.
bool object_file_present(const std::string& root, std::string_view hash);

struct RegularFileStat {
  bool is_regular = false;
  uint64_t size = 0;
};
// Follows symbolic links; any failure gives {false, 0}.
RegularFileStat stat_regular_file(const std::string& path);

// Bytes copied into the staging folder and not yet admitted. Owns its temporary file: when it
// is destroyed without having been admitted, the file is deleted (a failure to delete is ignored).
class StagedObject {
 public:
  StagedObject(std::string temp_path, ContentHash content_hash, uint64_t size)
      : temp_path_(std::move(temp_path)), content_hash_(std::move(content_hash)), size_(size) {}
  StagedObject(StagedObject&& other) noexcept;
  StagedObject& operator=(StagedObject&& other) noexcept;
  StagedObject(const StagedObject&) = delete;
  StagedObject& operator=(const StagedObject&) = delete;
  ~StagedObject();

  const std::string& temp_path() const { return temp_path_; }
  const ContentHash& content_hash() const { return content_hash_; }
  uint64_t size() const { return size_; }

  // Gives up ownership: the temporary file is no longer deleted on destruction.
  std::string release();
  // Deletes the temporary file now (a failure is ignored).
  void discard();

 private:
  std::string temp_path_{};  // empty once released or discarded
  ContentHash content_hash_{};
  uint64_t size_ = 0;
};

// Copies everything from the source descriptor's current position to its end, or its first
// `read_limit` bytes, into a new "{pid}.{counter}.part" file in the staging folder, hashing while
// copying, then fsyncs it. The limit is one byte over the size the caller expects (read_limit_for),
// so a source that never ends stages no more than that and is known by its size. Takes ownership
// of source_fd and closes it in every case. IoAt on the temporary path (create, write, flush,
// sync) or on source_path (read); the temporary file is deleted on failure.
Result<StagedObject> stage_object(const std::string& staging, int source_fd, const std::string& source_path,
                                  uint64_t read_limit);
// The same without the fsync, for a caller that makes many staged files durable at once (a
// recording batch). The staged file must be durable before it is admitted: an object at its
// address is trusted by its name from then on.
Result<StagedObject> stage_object_unsynced(const std::string& staging, int source_fd, const std::string& source_path,
                                           uint64_t read_limit);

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

// Runs inside the lock_database hold of store_or_confirm_under_lock, after the object was
// confirmed present. Writes the rows that hold the bytes (a snapshot, an artifact, ...) and must
// commit them before it returns: once the lock is released, garbage collection may remove any
// object that no committed row holds.
using HolderWriter = std::function<Status(const DatabaseLock& db, const ObjectAdmission& admission)>;

// The one safe way to create a holder of stored bytes. Makes sure the object for expected_hash
// is in the store (copying the source in outside the database lock when it is not), then takes
// lock_database and, within that same hold, confirms that the object file is still there before
// calling write_holder. Garbage collection deletes objects only under lock_database, so a holder
// is never written for bytes that are gone. When the object vanished between admission and the
// lock, the copy is made again (a few times at most; then IoAt on the object's path).
// Conflict when the source's bytes no longer hash to expected_hash; write_holder's error is
// returned as is.
Result<ObjectAdmission> store_or_confirm_under_lock(const Database& database, const ObjectStore& store,
                                                    const SourceFile& source, std::string_view expected_hash,
                                                    const HolderWriter& write_holder);

// Every regular file below the root except inside ".tmp": (count, total bytes). Never fails;
// unreadable entries are logged and skipped.
struct StoreMeasure {
  uint64_t count = 0;
  uint64_t bytes = 0;
};
StoreMeasure measure_object_store(const std::string& root);

// The files exactly two levels below the root whose folder and name form a ContentHash, with
// their sizes, in walk order. Never fails.
struct StoredObjectEntry {
  ContentHash content_hash{};
  uint64_t size = 0;
};
std::vector<StoredObjectEntry> list_stored_objects(const std::string& root);

// Both of the above from one walk, each by its own rule (and with its own log line for what
// cannot be read): every regular file at any depth measured (entries named ".tmp" passed over at
// every depth, as the measure does), and those exactly two levels down whose folder and name form
// a ContentHash listed.
struct StoreWalk {
  StoreMeasure measure{};
  std::vector<StoredObjectEntry> objects{};
};
StoreWalk walk_object_store(const std::string& root);

// Sizes of the database file and its "-wal" and "-shm" files; a file that cannot be stat-ed counts 0.
uint64_t database_bytes_on_disk(const std::string& database_path);

// ".{name}.{pid}.kelvoran.tmp" beside the target, so the final rename stays on one file system.
// Invalid "{path} is not a file name" when the target has no last component or it is not UTF-8.
Result<std::string> sibling_temp_path(const std::string& target);
// The path with its last component replaced by name (appended when there is none).
std::string with_file_name(const std::string& path, std::string_view name);

struct SiblingTempName {
  std::string prefix{};
  uint32_t pid = 0;
  bool operator==(const SiblingTempName&) const = default;
};
// Recognises exactly the names sibling_temp_path makes.
std::optional<SiblingTempName> parse_sibling_temp_name(std::string_view name);

// The first n Unicode scalar values of the text (the whole text if shorter).
std::string truncate_chars(std::string_view text, size_t n);

// The last component as text (invalid UTF-8 replaced by U+FFFD), or the whole path when it has none.
std::string display_name_of_path(const std::string& path);

}  // namespace kelvoran
