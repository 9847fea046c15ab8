/*
 * Counts the processors in the calling thread's affinity set, with the hardware count as fallback.
 */
#include "core/processor_count.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kelvoran {

std::size_t usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&set)));
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kelvoran
