#pragma once
// The enumerations of the transform report. Each travels as its upper-case name; the
// enumerators are in declaration order (the ordinal, 0 first).
#include <optional>
#include <span>
#include <string_view>

#include "core/grade.hpp"

namespace kelvoran {

// What the candidate image is to the subject image. Wherever a record holds one it is
// optional: absent means that no relation was established.
enum class Relation {
  DUPLICATE_OF,
  REENCODED_FROM,
  RESIZED_FROM,
  CROPPED_FROM,
  TRANSFORMED_FROM,
  PARTIAL_MATCH,
  DERIVED_FROM,
  POSSIBLY_DERIVED_FROM,
};

// Which of the two images came first.
enum class Direction { CANDIDATE_IS_EARLIER, CANDIDATE_IS_LATER, UNDETERMINED };

// One transformation the cascade can recognise.
enum class TransformKind {
  IDENTICAL,
  REENCODED,
  RESIZED,
  CROPPED,
  ROTATED,
  FLIPPED,
  GREYSCALE,
  BRIGHTNESS_ADJUSTED,
  CONTRAST_ADJUSTED,
  SATURATION_ADJUSTED,
  COLOUR_ADJUSTED,
  TRANSPARENCY_CHANGED,
  BORDER_ADDED,
  PARTIAL_CONTENT,
};

std::string_view grade_name(Grade grade);
std::string_view relation_name(Relation relation);
std::string_view direction_name(Direction direction);
std::string_view transform_kind_name(TransformKind kind);

// Exactly one of the names, upper case; none for any other text.
std::optional<Grade> parse_grade(std::string_view name);
std::optional<Relation> parse_relation(std::string_view name);
std::optional<Direction> parse_direction(std::string_view name);
std::optional<TransformKind> parse_transform_kind(std::string_view name);

// Every value in declaration order.
std::span<const Grade> all_grades();
std::span<const Relation> all_relations();
std::span<const Direction> all_directions();
std::span<const TransformKind> all_transform_kinds();

}  // namespace kelvoran
