#pragma once
// A real archive (database, object store, Recorder) and real project folders, with a
// WatcherManager whose interface events are collected for the test to wait on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "core/archive_paths.hpp"
#include "core/interface_notifier.hpp"
#include "database/records.hpp"
#include "support/temp_dir.hpp"
#include "watcher/watcher_manager.hpp"

namespace kelvoran::testing {

struct EmittedEvent {
  std::string name;  // "activity" or "watch-status"
  Json payload;
  std::string thread;  // the emitting thread's full name
};

class CollectingNotifier final : public InterfaceNotifier {
 public:
  void emit_activity(const Json& batch) override;
  void emit_watch_status(const Json& status) override;

  std::vector<EmittedEvent> events() const;
  std::vector<Json> statuses_of(const std::string& project_id) const;
  // Polls until `done` holds for what was emitted so far, or the deadline passes.
  bool wait_until(const std::function<bool(const std::vector<EmittedEvent>&)>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;

 private:
  void add(std::string name, const Json& payload);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
};

// One recorded event, as the tests compare them.
struct EventRow {
  std::string type;
  std::optional<std::string> previous_path;
  std::optional<std::string> new_path;
  std::string evidence;
  std::optional<std::string> file_id;
};

class WatchFixture {
 public:
  WatchFixture();
  ~WatchFixture();

  // A project row on a new folder `name` under the temp folder (created unless told not to).
  ProjectRecord add_project(const std::string& name, bool create_folder = true);
  std::string root_of(const ProjectRecord& project) const;
  std::string outside(const std::string& name) const { return dir_.sub("outside/" + name); }

  std::vector<EventRow> events(const std::string& project_id) const;
  std::vector<FileRecord> live_files(const std::string& project_id) const;
  int64_t count(const std::string& sql) const;

  // Polls the database until `done` holds for the project's events, or the deadline passes.
  bool wait_for_events(const std::string& project_id, const std::function<bool(const std::vector<EventRow>&)>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

  // Waits until the project's watcher reports RECORDING (its initial scan is over).
  bool wait_recording(const std::string& project_id) const;

  std::shared_ptr<CollectingNotifier> notifier = std::make_shared<CollectingNotifier>();
  ArchivePaths paths;
  DatabaseHandle db;
  ObjectStoreHandle store;
  std::shared_ptr<Recorder> recorder;
  std::unique_ptr<WatcherManager> manager;

 private:
  TempDir dir_;
};

// How many threads of this process the kernel knows under this (truncated) name.
int threads_named(const std::string& os_name);

// Counts rows of `events` of a type (and optionally a path).
size_t count_type(const std::vector<EventRow>& events, const std::string& type);
bool has_event(const std::vector<EventRow>& events, const std::string& type, const std::optional<std::string>& from,
               const std::optional<std::string>& to);

}  // namespace kelvoran::testing
