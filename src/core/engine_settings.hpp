#pragma once
// Engine constants, copied by value into AppState, the Recorder and the WatcherManager.
#include <chrono>
#include <cstdint>
#include <string>

namespace kelvoran {

// Decoded pixels every pool of the program may hold at once: room for one decode of the codec's
// 512 MiB limit and a few photographs beside it, so parallel work stays within about a GiB.
inline constexpr uint64_t kDefaultDecodeMemoryBytes = uint64_t{768} << 20;

struct EngineSettings {
  uint64_t max_object_bytes = 268435456;
  uint64_t preview_limit_bytes = 524288;
  std::chrono::nanoseconds stability_window = std::chrono::milliseconds(900);
  std::chrono::nanoseconds delete_settle = std::chrono::milliseconds(700);
  std::chrono::nanoseconds rename_correlation = std::chrono::seconds(3);
  // The program that draws vector versions, and what one drawing may cost it.
  std::string vector_renderer_path;
  std::chrono::nanoseconds vector_render_time = std::chrono::seconds(2);
  uint64_t vector_render_memory = 268435456;
  // The budget of decoded bytes shared by every pool that decodes images (AppState holds it).
  uint64_t decode_memory_bytes = kDefaultDecodeMemoryBytes;
};

// The settings of the running program: the constants above, the vector renderer beside the
// executable (kelvoran-svg-render).
EngineSettings default_engine_settings();

inline uint64_t whole_millis(std::chrono::nanoseconds d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace kelvoran
