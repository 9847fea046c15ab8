#pragma once
// Runs a few parts of one piece of work at once: part 0 on the caller's thread and each other
// part on a thread of its own, all joined before returning. A part whose thread cannot be
// started runs on the caller's thread instead, so every part always runs exactly once.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvoran {

template <typename RunPart>
void run_parts_at_once(std::size_t parts, const RunPart& run_part) {
  std::vector<std::thread> threads;
  threads.reserve(parts);
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back([&run_part, i] { run_part(i); });
    } catch (const std::system_error&) {
      run_part(i);
    }
  }
  if (parts > 0) run_part(0);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace kelvoran
