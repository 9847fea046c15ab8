#pragma once
// The version of the image measurements and conclusions (fingerprints, transform reports).
// Reports carry it, artifacts and relations store it, and the analysis cache mixes it into
// its fingerprint keys: raising it makes every result of an older version count as absent.
#include <cstdint>

namespace kelvoran {

inline constexpr uint32_t ARCHAEOLOGY_VERSION = 1;

}  // namespace kelvoran
