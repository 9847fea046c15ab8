#pragma once
// How many processors this process may run on: its CPU affinity set, or the hardware's count
// when that cannot be read. Pools of measuring and hashing threads size themselves by it.
#include <cstddef>

namespace kelvoran {

// At least 1.
std::size_t usable_processor_count();

}  // namespace kelvoran
