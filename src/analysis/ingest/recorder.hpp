#pragma once
// The one recording service shared by every watcher, the rescan command and restore: it turns a
// settled file into history (identity, stored bytes, snapshot, event), writes the deletions of
// the departure queue, and absorbs the writes a restore makes itself.
//
// Every entry point returns the events it created, read back after commit, oldest first; an
// empty list means nothing was recorded. Recording sends no interface events: the caller
// publishes the list as an ActivityBatch. The three locks it uses (marker list, departure queue,
// lock_database) are never held together.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ingest/departure_queue.hpp"
#include "analysis/ingest/key_claims.hpp"
#include "analysis/ingest/own_write_markers.hpp"
#include "analysis/ingest/watched_project.hpp"
#include "core/clock.hpp"
#include "core/engine_error.hpp"
#include "core/engine_settings.hpp"
#include "database/database.hpp"
#include "database/records.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// Called once for every newly recorded version whose bytes were kept; takes the content hash text.
using MemoryIndexHook = std::function<void(const std::string& content_hash)>;
// The monotonic clock recording reads (marker and departure ages); replaceable in tests.
using MonotonicSource = std::function<MonotonicInstant()>;

using Events = std::vector<HistoryEvent>;

class Recorder {
 public:
  Recorder(DatabaseHandle db, ObjectStoreHandle store, EngineSettings settings)
      : db_(std::move(db)),
        store_(std::move(store)),
        settings_(settings),
        memory_hook_([](const std::string&) {}),
        clock_([] { return MonotonicClock::now(); }) {}

  // Replaced once by start-up, before the Recorder is shared.
  void set_memory_index_hook(MemoryIndexHook hook) { memory_hook_ = std::move(hook); }
  // Tests only, before the Recorder is shared.
  void set_monotonic_clock(MonotonicSource clock) { clock_ = std::move(clock); }

  const DatabaseHandle& database() const { return db_; }
  const ObjectStoreHandle& store() const { return store_; }
  const EngineSettings& settings() const { return settings_; }
  OwnWriteMarkers& own_writes() { return own_writes_; }
  DepartureQueue& departures() { return departures_; }
  const DepartureQueue& departures() const { return departures_; }
  KeyClaims& key_claims() { return key_claims_; }
  MonotonicInstant monotonic_now() const { return clock_(); }
  void offer_to_memory_index(const std::string& content_hash) const { memory_hook_(content_hash); }

 private:
  OwnWriteMarkers own_writes_;
  DepartureQueue departures_;
  KeyClaims key_claims_;
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  EngineSettings settings_;
  MemoryIndexHook memory_hook_;
  MonotonicSource clock_;
};

class RecordingBatch;
struct AheadRead;

// What record_change hands on once it has read a file's bytes: the copy staged while they were
// hashed (not yet durable; dropped when it is not needed), the key's claim, and the batch the
// version may join.
struct StagedChange {
  std::optional<StagedObject> staged;
  std::optional<KeyClaims::Claim> claim;
  RecordingBatch* batch = nullptr;
  // Set for an identity this recording has just created: it has no snapshot to look up.
  bool new_identity = false;
  // Set while that identity's row is not yet written: record_version writes it, with the
  // version's rows when they join the batch, else on its own first.
  bool identity_unwritten = false;
};

// Records the current state of one project key: ignored, outside or vanished keys and
// non-regular files record nothing; a file whose size and modification time equal its newest
// snapshot's is only marked seen, without being read. A new file's bytes are read once: they are
// hashed while they are copied into staging, and the decision is made by the staged copy's hash.
// With a batch, a new version whose bytes were staged joins it and its events come from the
// batch (take_ready) once flushed; every other outcome is returned as usual. A read made ahead
// of time (read_ahead.hpp) stands in for the read when the file is still the one it read.
Result<Events> record_change(Recorder& recorder, const WatchedProject& project, const std::string& key,
                             bool from_scan, RecordingBatch* batch = nullptr, AheadRead* ahead = nullptr);

// For a key with no live identity: an own write, a move paired with a departure by content,
// a deleted identity revived by content it once held, or a new identity.
Result<Events> resolve_identity(Recorder& recorder, const WatchedProject& project, const std::string& key,
                                const std::string& content_hash, uint64_t size, int64_t captured_at,
                                bool from_scan, StagedChange* change = nullptr);

// For a live identity: nothing when the content is its newest, else a new version (stored, or
// unstored above max_object_bytes) in one transaction of snapshot, file, project and event.
Result<Events> record_version(Recorder& recorder, const WatchedProject& project, const FileRecord& file,
                              const std::string& content_hash, uint64_t size, int64_t captured_at, bool from_scan,
                              bool revived, StagedChange* change = nullptr);

// Moves an identity to a new key. A live identity already at to_key is written as deleted
// first, in the same transaction, so the move never collides with it.
Result<Events> record_rename(Recorder& recorder, const WatchedProject& project, const std::string& file_id,
                             const std::string& from_key, const std::string& to_key, EventEvidence evidence,
                             int64_t timestamp);

// Writes the project's departures older than rename_correlation as deletions. A departure whose
// path is a regular file again, or whose identity no longer lives at that path, writes nothing.
Result<Events> write_departures(Recorder& recorder, const WatchedProject& project);

// Queues a tracked file that vanished (with its newest snapshot, if any).
Status enqueue_departure(Recorder& recorder, const std::string& project_id, const FileRecord& file,
                         EventEvidence evidence);

// Left by a restore just before it writes `key` with these bytes.
void register_own_write(Recorder& recorder, const std::string& project_id, const std::string& key,
                        const std::string& content_hash);
// Finds and removes a matching marker younger than 20 s.
bool consume_own_write(Recorder& recorder, const std::string& project_id, const std::string& key,
                       const std::string& content_hash);

// Takes lock_database and marks the file seen now.
Status touch_file(const Database& db, const std::string& file_id);
// Takes lock_database and loads the file row (NOT_FOUND "file {id}").
Result<FileRecord> load_file_by_id(const Database& db, const std::string& file_id);

}  // namespace kelvoran
