#pragma once
// The registry of running watchers, one per watched project: starts them, finds their status and
// stops them. Each watcher is a thread of its own running the watch loop, fed by a file-change
// notifier on the project's root folder.
//
// Locks: the registry is taken before a watcher's status cell, never the other way, and is never
// held while a thread is joined, a notifier is created or an event is emitted.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "core/engine_error.hpp"
#include "core/engine_settings.hpp"
#include "core/interface_notifier.hpp"
#include "watcher/watch_status.hpp"

namespace kelvoran {

struct ProjectRecord;

class WatcherManager {
 public:
  WatcherManager(std::shared_ptr<InterfaceNotifier> notifier, std::shared_ptr<Recorder> recorder,
                 EngineSettings settings);
  // Stops whatever still runs.
  ~WatcherManager();
  WatcherManager(const WatcherManager&) = delete;
  WatcherManager& operator=(const WatcherManager&) = delete;

  // Starts the project's watcher, or answers the status of the one already running (nothing is
  // emitted then). A missing root is its resolve_folder error; a notifier that cannot be set up
  // is a WATCHER error. The status answered is also emitted.
  Result<WatchStatus> start_watcher(const ProjectRecord& project);

  // Stops and joins the project's watcher if it has one, then emits and answers a fresh IDLE.
  Result<WatchStatus> stop_watcher(const std::string& project_id);

  // The running watcher's status, or a fresh IDLE for a project that has none. Emits nothing.
  WatchStatus current_watch_status(const std::string& project_id);

  // The statuses of every registered watcher, in no defined order.
  std::vector<WatchStatus> list_watch_statuses();

  // Stops every watcher (the main window closed); each ends with a final IDLE.
  void stop_all_watchers();

  const std::shared_ptr<Recorder>& recorder() const { return recorder_; }

 private:
  struct WatcherHandle {
    std::shared_ptr<std::atomic<bool>> stop;
    StatusCellHandle status;
    std::shared_ptr<std::atomic<bool>> ended_abnormally;
    std::thread thread;
  };

  void emit(const WatchStatus& status);
  void join_stopped(const std::string& project_id, WatcherHandle& handle);

  std::shared_ptr<InterfaceNotifier> notifier_;
  std::mutex registry_mutex_;
  std::unordered_map<std::string, WatcherHandle> registry_;
  std::shared_ptr<Recorder> recorder_;
  EngineSettings settings_;
};

// "kelvoran-watch-" and the first 12 characters of the project id.
std::string watcher_thread_name(const std::string& project_id);

}  // namespace kelvoran
