#pragma once
// The transform report: what the cascade measured for an ordered pair of images (a subject
// and a candidate) and what it concludes. Plain values; producers build one whole.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/align/alignment.hpp"
#include "archaeology/fingerprint/fingerprint.hpp"
#include "archaeology/transform/transform_enums.hpp"

namespace kelvoran {

// One measurement a hypothesis rests on.
struct EvidenceLine {
  std::string label;       // what was measured
  std::string value;       // the measured value as shown
  std::string derivation;  // how the value was obtained

  bool operator==(const EvidenceLine&) const = default;
};

// One stage of the cascade.
struct Residual {
  std::string stage;
  std::string note;  // what the stage did or why it did not apply
  std::optional<double> mean_difference;     // 2 decimals; absent when the stage did not apply
  std::optional<double> difference_percent;  // 1 decimal; absent when the stage did not apply
  bool applicable = false;

  bool operator==(const Residual&) const = default;
};

// One transformation the cascade found support for.
struct Hypothesis {
  TransformKind kind = TransformKind::IDENTICAL;
  Grade grade = Grade::UNKNOWN;
  std::string headline;
  std::string explanation;
  std::vector<EvidenceLine> evidence;
  Direction direction = Direction::UNDETERMINED;
  std::optional<Alignment> region;  // when the hypothesis rests on an alignment

  bool operator==(const Hypothesis&) const = default;
};

struct TransformReport {
  std::vector<Residual> cascade;  // one per stage, in the order the stages ran
  std::vector<Hypothesis> hypotheses;
  std::optional<Relation> relation;  // absent when none was established
  Grade grade = Grade::UNKNOWN;
  Direction direction = Direction::UNDETERMINED;
  std::string summary;
  Fingerprint subject;
  Fingerprint candidate;
  uint32_t analysis_version = 0;  // ARCHAEOLOGY_VERSION at the time of the analysis

  bool operator==(const TransformReport&) const = default;
};

}  // namespace kelvoran
