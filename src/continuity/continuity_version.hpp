#pragma once
// The continuity algorithm's version, on its own so that the trace's report and the preservation
// sets written from its routes (their source_version) can both be included in one place.
#include <cstdint>

namespace kelvoran {

inline constexpr uint32_t CONTINUITY_VERSION = 1;

}  // namespace kelvoran
