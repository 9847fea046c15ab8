/*
 * Gives the report's enum values the fixed words that the JSON output carries. Each function
 * returns a view of a string literal, so callers may keep the result.
 */
#include "continuity/continuity_report.hpp"

namespace kelvoran {

std::string_view path_direction_name(PathDirection direction) {
  switch (direction) {
    case PathDirection::FAR_END_IS_EARLIER: return "FAR_END_IS_EARLIER";
    case PathDirection::FAR_END_IS_LATER: return "FAR_END_IS_LATER";
    case PathDirection::UNDETERMINED: break;
  }
  // Also reached by a value outside the enumerators; leaving out a default label lets a compiler
  // warn about an unhandled new one.
  return "UNDETERMINED";
}

std::string_view path_conflict_name(PathConflict conflict) {
  // Everything but CONTRADICTION reads as UNORIENTED, so a third enumerator would need its own
  // branch.
  return conflict == PathConflict::CONTRADICTION ? "CONTRADICTION" : "UNORIENTED";
}

std::string_view ambiguity_kind_name(AmbiguityKind kind) {
  switch (kind) {
    case AmbiguityKind::AMBIGUOUS_DIRECTION: return "AMBIGUOUS_DIRECTION";
    case AmbiguityKind::MULTIPLE_ANCESTORS: return "MULTIPLE_ANCESTORS";
    case AmbiguityKind::TEMPORAL_TENSION: return "TEMPORAL_TENSION";
    case AmbiguityKind::UNORIENTED_CHAIN: break;
  }
  return "UNORIENTED_CHAIN";
}

std::string_view unavailable_reason_name(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::RELEASED: return "RELEASED";
    case UnavailableReason::UNVERIFIABLE: return "UNVERIFIABLE";
    case UnavailableReason::UNREADABLE: break;
  }
  return "UNREADABLE";
}

}  // namespace kelvoran
