#pragma once
// Everything one watcher thread owns, and the two ways it reaches the interface.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "analysis/ingest/watched_project.hpp"
#include "core/engine_settings.hpp"
#include "core/interface_notifier.hpp"
#include "watcher/watch_status.hpp"

namespace kelvoran {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct WatcherContext {
  std::string project_id;
  std::string root;  // canonical
  EngineSettings settings;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<InterfaceNotifier> notifier;
  StatusCellHandle status;
  StopFlag stop;

  WatchedProject project() const { return WatchedProject{project_id, root}; }
  bool stopping() const { return stop->load(std::memory_order_acquire); }
};

// Sets state and message (since = now; pending_paths stays) and emits the new status, outside
// the cell's lock.
void set_watch_status(const WatcherContext& context, WatchState state, std::optional<std::string> message);

// Emits the events as one ActivityBatch; an empty list sends nothing.
void publish_activity(const WatcherContext& context, const Events& events);

}  // namespace kelvoran
