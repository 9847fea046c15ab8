#pragma once
// Compiled-in engine constants, copied by value into AppState, the Recorder and the WatcherManager.
#include <chrono>
#include <cstdint>

namespace kelvoran {

struct EngineSettings {
  uint64_t max_object_bytes = 268435456;
  uint64_t preview_limit_bytes = 524288;
  std::chrono::nanoseconds stability_window = std::chrono::milliseconds(900);
  std::chrono::nanoseconds delete_settle = std::chrono::milliseconds(700);
  std::chrono::nanoseconds rename_correlation = std::chrono::seconds(3);
};

inline uint64_t whole_millis(std::chrono::nanoseconds d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace kelvoran
