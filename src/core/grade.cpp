#include "core/grade.hpp"

namespace kelvoran {

// Handles each grade without a default, so compilers can warn about a missing one; other values
// read as UNKNOWN.
std::string_view grade_text(Grade grade) {
  switch (grade) {
    case Grade::FACT: return "FACT";
    case Grade::TEMPORAL: return "TEMPORAL";
    case Grade::INFERRED: return "INFERRED";
    case Grade::POSSIBLE: return "POSSIBLE";
    case Grade::UNKNOWN: return "UNKNOWN";
  }
  return "UNKNOWN";
}

}  // namespace kelvoran
