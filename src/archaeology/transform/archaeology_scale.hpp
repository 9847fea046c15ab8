#pragma once
// The named thresholds of the transformation cascade: fixed constants, published read-only.
#include <cstdint>
#include <string>

#include "archaeology/align/alignment_search.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"

namespace kelvoran {

struct ArchaeologyScale {
  std::uint32_t analysis_version = ARCHAEOLOGY_VERSION;
  double correlation_strong = 0.93;      // an alignment strong enough for an INFERRED crop or partial match
  double correlation_possible = 0.82;    // good enough for tone fitting and crop hypotheses
  double correlation_floor = kCorrelationFloor;  // the lowest correlation the alignment search reports
  double residual_identical_max = 0.9;   // same-sized files that still count as one picture
  double residual_reencode_max = 4.5;    // a plain re-encoding
  double residual_transform_max = 10.0;  // after undoing a geometric transformation
  double aspect_tolerance = 0.012;       // relative difference of two aspect ratios still equal
  double structure_preserved_min = 0.88; // structure correlation of a tone change
  double coverage_whole_min = 0.88;      // a whole-image match, not a crop
  double coverage_partial_min = 0.1;     // smallest coverage of a crop or partial match
};

inline constexpr ArchaeologyScale kArchaeologyScale{};

// The scale as compact JSON, keys in declaration order.
std::string archaeology_scale_json(const ArchaeologyScale& scale = kArchaeologyScale);

}  // namespace kelvoran
