/*
 * Turns a watcher's state into the upper-case tag and JSON object the interface receives, and
 * builds the idle status that a project without a running watcher is answered with.
 */
#include "watcher/watch_status.hpp"

#include "core/clock.hpp"

namespace kelvoran {

std::string_view watch_state_tag(WatchState state) {
  switch (state) {
    case WatchState::Idle: return "IDLE";
    case WatchState::Scanning: return "SCANNING";
    case WatchState::Recording: return "RECORDING";
    case WatchState::Error: return "ERROR";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "IDLE";
}

Json serialize_watch_status(const WatchStatus& status) {
  Json out = Json::object();
  out["project_id"] = status.project_id;
  out["state"] = watch_state_tag(status.state);
  out["since"] = status.since;
  out["pending_paths"] = status.pending_paths;
  out["message"] = status.message ? Json(*status.message) : Json(nullptr);
  return out;
}

WatchStatus idle_watch_status(std::string project_id) {
  return WatchStatus{std::move(project_id), WatchState::Idle, unix_millis(), 0, std::nullopt};
}

}  // namespace kelvoran
