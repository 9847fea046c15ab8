#pragma once
// Versions recorded together, so the cost of durability is paid once per batch instead of once
// per file. Each version's bytes were staged (hashed while copied) without a sync; a flush makes
// every staged file durable, moves them to their addresses, makes each touched store folder
// durable once, and only then writes every version's rows in one transaction. Nothing is ever
// committed whose bytes are not durable, exactly as for a version recorded on its own.
//
// A batch belongs to one thread (a watcher's settle step, a reconciliation scan). It keeps the
// key claims of its versions until their rows are written; a thread that would wait for a claim
// flushes its own batch first, so two batches never wait for each other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/ingest/key_claims.hpp"
#include "analysis/ingest/recorder.hpp"
#include "database/record_access.hpp"
#include "database/statement_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// One version whose rows wait for its bytes.
struct PendingVersion {
  std::string project_id;
  std::string path_key;
  std::string source_path;  // the file the bytes were read from, to copy them again if they vanish
  std::string content_hash;
  uint64_t size = 0;
  NewSnapshot snapshot;
  NewEvent event;
  int64_t timestamp = 0;
  StagedObject staged{"", {}, 0};
  std::optional<KeyClaims::Claim> claim;
  // A file first seen: its identity's row is written with the version's, in the same
  // transaction, so a skipped version leaves no identity behind.
  std::optional<FileRecord> identity;
};

// Writes a new identity's files row inside the caller's lock hold.
Status insert_identity_row(const DatabaseLock& lock, const FileRecord& file);

// Writes one version's snapshot, file sighting, project touch and event inside the caller's
// transaction; the event's id.
Result<std::string> write_version_rows(const DatabaseLock& lock, NewSnapshot& snapshot, NewEvent& event,
                                       int64_t timestamp, std::optional<int64_t> stored_size);

class RecordingBatch {
 public:
  // A batch is written when it holds `capacity` versions or kMaxPendingBytes of staged bytes.
  explicit RecordingBatch(Recorder& recorder, size_t capacity = 2048) : recorder_(recorder), capacity_(capacity) {}
  RecordingBatch(const RecordingBatch&) = delete;
  RecordingBatch& operator=(const RecordingBatch&) = delete;
  // Versions never flushed are dropped with their staged files; the next scan finds them again.
  ~RecordingBatch();

  // The lock hold's statements are lent by the batch's cache from now on: the lookups of a burst
  // (is the key tracked, did a deleted file hold it) and the batch's writes run the same few
  // statements for every file, and each is parsed once for the batch. The batch's thread only.
  void lend_statements(DatabaseLock& lock);

  void add(PendingVersion version);
  bool full() const { return pending_.size() >= capacity_ || pending_bytes_ >= kMaxPendingBytes; }
  size_t pending() const { return pending_.size(); }
  // How many versions were ever added (a caller tells a deferred version from "nothing recorded").
  size_t added() const { return added_; }

  // Writes every pending version as above. The events of the versions written are kept, in the
  // order the versions were added, until take_ready; a version whose bytes could not be made
  // durable or placed is skipped (logged, and counted by skipped()), and so is one whose path
  // another identity has taken meanwhile (a file moved over it: the bytes read are gone). A version whose object a
  // collection removed after it was placed is copied again from its file and written on its own
  // (skipped only when that file no longer holds those bytes). A database failure ends the flush
  // with its error and writes none of the batch.
  Status flush();

  // Tests only: runs after the batch's objects are placed, before their rows are written.
  void set_before_commit_hook(std::function<void()> hook) { before_commit_ = std::move(hook); }

  Events take_ready();
  size_t skipped() const { return skipped_; }

 private:
  // Copies the version's bytes again from its file and writes its rows on their own; the event's
  // id, or nullopt when the version was skipped.
  Result<std::optional<std::string>> write_from_source(PendingVersion& version);
  // Writes the version's rows (and its new identity's) in the caller's transaction; the event's
  // id, or nullopt (logged and counted) when another identity lives at its path now.
  Result<std::optional<std::string>> write_rows(const DatabaseLock& lock, PendingVersion& version,
                                                int64_t stored_size);
  // Touches, once each, the projects of the versions written.
  static Status touch_projects(const DatabaseLock& lock, const std::vector<PendingVersion>& batch,
                               const std::vector<size_t>& written);

  Recorder& recorder_;
  size_t capacity_;
  std::vector<PendingVersion> pending_;
  Events ready_;
  size_t skipped_ = 0;
  size_t added_ = 0;
  uint64_t pending_bytes_ = 0;
  std::function<void()> before_commit_;
  std::optional<StatementCache> statements_;  // made under the lock on first use, dropped under it
  static constexpr uint64_t kMaxPendingBytes = 256ull << 20;
};

}  // namespace kelvoran
