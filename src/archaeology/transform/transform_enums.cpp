/*
 * Converts the report's enumerations to and from their names and lists their values, using one
 * constant table for each enumeration. A name is found by indexing the table with the enumerator,
 * a value by scanning the table for the text, and the value lists are derived from the same tables
 * at compile time. Grade is the exception: its name comes from grade_text, while parsing and
 * listing still use the table here. A new enumerator therefore needs a row in its table, at the
 * matching position.
 */
#include "archaeology/transform/transform_enums.hpp"

#include <array>

namespace kelvoran {
namespace {

// One table row; the name views a string literal, so it does not expire.
template <class E>
struct Named {
  E value;
  std::string_view name;
};

// This table is scanned and listed but not indexed, so its row order decides the order of
// all_grades().
constexpr std::array<Named<Grade>, 5> kGrades{{{Grade::FACT, "FACT"},
                                               {Grade::TEMPORAL, "TEMPORAL"},
                                               {Grade::INFERRED, "INFERRED"},
                                               {Grade::POSSIBLE, "POSSIBLE"},
                                               {Grade::UNKNOWN, "UNKNOWN"}}};

// The array size must equal the number of rows. Extra rows do not compile, but missing ones would
// be filled with the value of ordinal 0 and an empty name, which value_in would then match for
// empty text.
constexpr std::array<Named<Relation>, 8> kRelations{{{Relation::DUPLICATE_OF, "DUPLICATE_OF"},
                                                     {Relation::REENCODED_FROM, "REENCODED_FROM"},
                                                     {Relation::RESIZED_FROM, "RESIZED_FROM"},
                                                     {Relation::CROPPED_FROM, "CROPPED_FROM"},
                                                     {Relation::TRANSFORMED_FROM, "TRANSFORMED_FROM"},
                                                     {Relation::PARTIAL_MATCH, "PARTIAL_MATCH"},
                                                     {Relation::DERIVED_FROM, "DERIVED_FROM"},
                                                     {Relation::POSSIBLY_DERIVED_FROM, "POSSIBLY_DERIVED_FROM"}}};

constexpr std::array<Named<Direction>, 3> kDirections{{{Direction::CANDIDATE_IS_EARLIER, "CANDIDATE_IS_EARLIER"},
                                                       {Direction::CANDIDATE_IS_LATER, "CANDIDATE_IS_LATER"},
                                                       {Direction::UNDETERMINED, "UNDETERMINED"}}};

constexpr std::array<Named<TransformKind>, 14> kKinds{{{TransformKind::IDENTICAL, "IDENTICAL"},
                                                       {TransformKind::REENCODED, "REENCODED"},
                                                       {TransformKind::RESIZED, "RESIZED"},
                                                       {TransformKind::CROPPED, "CROPPED"},
                                                       {TransformKind::ROTATED, "ROTATED"},
                                                       {TransformKind::FLIPPED, "FLIPPED"},
                                                       {TransformKind::GREYSCALE, "GREYSCALE"},
                                                       {TransformKind::BRIGHTNESS_ADJUSTED, "BRIGHTNESS_ADJUSTED"},
                                                       {TransformKind::CONTRAST_ADJUSTED, "CONTRAST_ADJUSTED"},
                                                       {TransformKind::SATURATION_ADJUSTED, "SATURATION_ADJUSTED"},
                                                       {TransformKind::COLOUR_ADJUSTED, "COLOUR_ADJUSTED"},
                                                       {TransformKind::TRANSPARENCY_CHANGED, "TRANSPARENCY_CHANGED"},
                                                       {TransformKind::BORDER_ADDED, "BORDER_ADDED"},
                                                       {TransformKind::PARTIAL_CONTENT, "PARTIAL_CONTENT"}}};

// The tables list every enumerator at its ordinal, so a value indexes its own row.
template <class E, size_t N>
std::string_view name_in(const std::array<Named<E>, N>& table, E value) {
  // There is no range check, so the value must be a declared enumerator. Direction::UNDETERMINED,
  // for example, has ordinal 2 and reads the third row.
  return table[static_cast<size_t>(value)].name;
}

// The whole text must match, case included: "CROPPED" is found, while "Cropped" and "CROPPED "
// give none.
template <class E, size_t N>
std::optional<E> value_in(const std::array<Named<E>, N>& table, std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

// Being constexpr, this lets the lists below be built without any start-up code, so their order of
// initialisation is no concern.
template <class E, size_t N>
constexpr std::array<E, N> values_of(const std::array<Named<E>, N>& table) {
  std::array<E, N> values{};
  for (size_t i = 0; i < N; ++i) values[i] = table[i].value;
  return values;
}

// These arrays have static storage, which keeps the spans handed out by the all_ functions valid
// after the call.
constexpr auto kGradeValues = values_of(kGrades);
constexpr auto kRelationValues = values_of(kRelations);
constexpr auto kDirectionValues = values_of(kDirections);
constexpr auto kKindValues = values_of(kKinds);

}  // namespace

// The spelling of grade_text has to agree with kGrades, or parse_grade would not read back what
// this returns.
std::string_view grade_name(Grade grade) { return grade_text(grade); }
std::string_view relation_name(Relation relation) { return name_in(kRelations, relation); }
std::string_view direction_name(Direction direction) { return name_in(kDirections, direction); }
std::string_view transform_kind_name(TransformKind kind) { return name_in(kKinds, kind); }

std::optional<Grade> parse_grade(std::string_view name) { return value_in(kGrades, name); }
std::optional<Relation> parse_relation(std::string_view name) { return value_in(kRelations, name); }
std::optional<Direction> parse_direction(std::string_view name) { return value_in(kDirections, name); }
std::optional<TransformKind> parse_transform_kind(std::string_view name) { return value_in(kKinds, name); }

std::span<const Grade> all_grades() { return kGradeValues; }
std::span<const Relation> all_relations() { return kRelationValues; }
std::span<const Direction> all_directions() { return kDirectionValues; }
std::span<const TransformKind> all_transform_kinds() { return kKindValues; }

}  // namespace kelvoran
