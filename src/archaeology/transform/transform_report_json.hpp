#pragma once
// The JSON form of the transform report and of the records nested in it: the one form in
// which a report is stored (artifact relations) and replied. Keys in declaration order,
// compact, every key always written (an absent optional value as null); read strictly
// (core/value_reader.hpp): unknown keys skipped; a key given twice at any depth, a missing
// required key, a wrong type, an enumeration name in another case and trailing text refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/transform/transform_report.hpp"
#include "core/engine_error.hpp"
#include "core/json_writer.hpp"
#include "core/value_reader.hpp"

namespace kelvoran {

std::string serialize_transform_report(const TransformReport& report);
Result<TransformReport> deserialize_transform_report(std::string_view text);

// The report as the next value of an enclosing writer.
void write_transform_report(JsonWriter& writer, const TransformReport& report);
void write_residual(JsonWriter& writer, const Residual& residual);
void write_hypothesis(JsonWriter& writer, const Hypothesis& hypothesis);
void write_evidence_line(JsonWriter& writer, const EvidenceLine& line);

// Entry writers for records that embed these values under the same keys. The value writers
// write the name as the next value; the *_entry writers write the key and its value.
void serialize_grade(JsonWriter& writer, Grade grade);
void serialize_transform_kind(JsonWriter& writer, TransformKind kind);
void serialize_relation_entry(JsonWriter& writer, const std::optional<Relation>& relation);  // "relation"
void serialize_direction_entry(JsonWriter& writer, Direction direction);                      // "direction"
void serialize_evidence_entry(JsonWriter& writer, const std::vector<EvidenceLine>& evidence);  // "evidence"

// Enumerations read from their exact names; any other text is refused with a message that
// lists the names.
template <>
struct EnumArgumentNames<Grade> {
  static std::span<const EnumName<Grade>> argument_names();
};
template <>
struct EnumArgumentNames<Relation> {
  static std::span<const EnumName<Relation>> argument_names();
};
template <>
struct EnumArgumentNames<Direction> {
  static std::span<const EnumName<Direction>> argument_names();
};
template <>
struct EnumArgumentNames<TransformKind> {
  static std::span<const EnumName<TransformKind>> argument_names();
};

template <>
struct ValueReader<EvidenceLine> {
  static Reading<EvidenceLine> read(const Json& value, const JsonDocument& doc);
};
template <>
struct ValueReader<Residual> {
  static Reading<Residual> read(const Json& value, const JsonDocument& doc);
};
template <>
struct ValueReader<Hypothesis> {
  static Reading<Hypothesis> read(const Json& value, const JsonDocument& doc);
};
template <>
struct ValueReader<TransformReport> {
  static Reading<TransformReport> read(const Json& value, const JsonDocument& doc);
};

}  // namespace kelvoran
