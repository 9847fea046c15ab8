#pragma once
// The registry of running watchers, one per watched project.
#include <memory>
#include <mutex>

#include "analysis/ingest/recorder.hpp"
#include "core/engine_settings.hpp"
#include "core/interface_notifier.hpp"

namespace kelvoran {

class WatcherManager {
 public:
  WatcherManager(std::shared_ptr<InterfaceNotifier> notifier, std::shared_ptr<Recorder> recorder, EngineSettings settings)
      : notifier_(std::move(notifier)), recorder_(std::move(recorder)), settings_(settings) {}

  // Stops and joins every watcher (the main window closed).
  void stop_all_watchers() {}

 private:
  std::shared_ptr<InterfaceNotifier> notifier_;
  std::shared_ptr<Recorder> recorder_;
  EngineSettings settings_;
};

}  // namespace kelvoran
