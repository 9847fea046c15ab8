#pragma once
// The report's one relation, grade, direction and summary, reduced from its hypotheses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/transform/transform_report.hpp"

namespace kelvoran {

struct Conclusion {
  std::optional<Relation> relation;
  Grade grade = Grade::UNKNOWN;
  Direction direction = Direction::UNDETERMINED;
  std::string summary;
};

// The name a person reads for a kind, upper case ("BORDER OR CANVAS ADDED").
std::string_view transform_kind_display_name(TransformKind kind);

// The kinds that relate the geometry or the encoding of two images.
bool is_structural_kind(TransformKind kind);

Conclusion conclude_report(const std::vector<Hypothesis>& hypotheses);

}  // namespace kelvoran
