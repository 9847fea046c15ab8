#pragma once
// The two interface events of recording: "kelvoran://activity" and "kelvoran://watch-status".
#include "core/json.hpp"

namespace kelvoran {

class InterfaceNotifier {
 public:
  virtual ~InterfaceNotifier() = default;
  // Payload: {"project_id", "events"}.
  virtual void emit_activity(const Json& batch) = 0;
  // Payload: a WatchStatus object.
  virtual void emit_watch_status(const Json& status) = 0;
};

}  // namespace kelvoran
