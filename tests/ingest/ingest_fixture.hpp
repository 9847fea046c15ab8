#pragma once
// A real archive (database, object store) and a real project folder for recording tests.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "core/archive_paths.hpp"
#include "database/records.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::testing {

// A monotonic clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> offset_ns = std::make_shared<std::atomic<int64_t>>(0);
  MonotonicInstant base = MonotonicClock::now();
  void advance(std::chrono::nanoseconds d) const { offset_ns->fetch_add(d.count()); }
  MonotonicSource source() const {
    return [o = offset_ns, b = base] { return b + std::chrono::nanoseconds(o->load()); };
  }
};

class IngestFixture {
 public:
  IngestFixture();

  ArchivePaths paths;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::shared_ptr<Recorder> recorder;
  ManualClock clock;
  std::vector<std::string> indexed;  // content hashes offered to the memory-index hook

  // A new project with its own folder under the temp dir; the folder is created.
  WatchedProject add_project(const std::string& folder_name);

  std::string path_of(const WatchedProject& p, const std::string& key) const { return p.root + "/" + key; }
  void write(const WatchedProject& p, const std::string& key, const std::string& bytes) const;
  // Sets the file's modification time to `millis` since 1970.
  static void set_mtime(const std::string& path, int64_t millis);

  // Queries for checking what was written.
  int64_t count(const std::string& sql) const;
  std::vector<FileRecord> files(const WatchedProject& p) const;
  std::vector<SnapshotRecord> snapshots_of(const std::string& file_id) const;
  std::vector<HistoryEvent> events(const WatchedProject& p) const;
  FileRecord file_at(const WatchedProject& p, const std::string& key) const;  // the live one
  std::optional<int64_t> last_scan_at(const WatchedProject& p) const;
  bool object_present(const std::string& hash) const;

 private:
  TempDir dir_;
  int projects_ = 0;
};

}  // namespace kelvoran::testing
