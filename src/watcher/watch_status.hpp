#pragma once
// The interface view of one watcher: the reply of the watch commands and the payload of
// "kelvoran://watch-status".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvoran {

enum class WatchState : uint8_t {
  Idle = 0,       // not watched
  Scanning = 1,   // a reconciliation scan is running (at start, and after lost events)
  Recording = 2,  // watching and recording changes
  Error = 3,      // the last reconciliation scan failed; the watcher keeps watching
};

std::string_view watch_state_tag(WatchState state);

struct WatchStatus {
  std::string project_id;
  WatchState state = WatchState::Idle;
  int64_t since = 0;           // unix_millis of the last change of state or message
  uint64_t pending_paths = 0;  // paths the watch loop still holds back
  std::optional<std::string> message;
};

// {"project_id", "state", "since", "pending_paths", "message"} (message null when absent).
Json serialize_watch_status(const WatchStatus& status);

// A fresh IDLE status dated now.
WatchStatus idle_watch_status(std::string project_id);

// The status a watcher thread and the commands share.
struct StatusCell {
  std::mutex mutex;
  WatchStatus status;

  WatchStatus copy() {
    std::lock_guard lock(mutex);
    return status;
  }
};

using StatusCellHandle = std::shared_ptr<StatusCell>;

}  // namespace kelvoran
