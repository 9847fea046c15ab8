/*
 * Turns a transform report into JSON text and reads it back, and supplies the name tables for four
 * of the enums it uses. Writing runs top down: the report's writer emits its own keys and hands
 * lists and nested values to the smaller writers, all appending to one JsonWriter, so the order of
 * calls is the order of the text. Reading goes through one schema per struct, which ties each JSON
 * key to a member. The keys are spelled out separately on the two sides, so a renamed or added
 * member has to be changed in both its writer and its schema.
 */
#include "archaeology/transform/transform_report_json.hpp"

#include <array>

#include "archaeology/align/alignment_json.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"

namespace kelvoran {
namespace {

// Pairs each enum value with the text its name function returns, in the order of the span. N is
// given by the caller and not checked against the span: a larger N would index past its end, a
// smaller one would leave the last values without a name.
template <class E, size_t N>
std::array<EnumName<E>, N> names_of(std::span<const E> values, std::string_view (*name)(E)) {
  std::array<EnumName<E>, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = EnumName<E>{name(values[i]), values[i]};
  return out;
}

// The element writer is passed as a function pointer, so one loop serves evidence, stages and
// hypotheses. An empty vector still gives an empty array, not null.
template <class T>
void write_list(JsonWriter& w, const std::vector<T>& items, void (*write)(JsonWriter&, const T&)) {
  w.begin_array();
  for (const T& item : items) write(w, item);
  w.end_array();
}

}  // namespace

// Writes the value alone, so inside an object the caller has to write the key first; the functions
// ending in _entry write key and value together.
void serialize_grade(JsonWriter& w, Grade grade) { w.string(grade_name(grade)); }

void serialize_transform_kind(JsonWriter& w, TransformKind kind) { w.string(transform_kind_name(kind)); }

// With no relation established the key is still written, with null as its value, so the object has
// the same keys either way.
void serialize_relation_entry(JsonWriter& w, const std::optional<Relation>& relation) {
  w.key("relation");
  if (relation) {
    w.string(relation_name(*relation));
  } else {
    w.null();
  }
}

void serialize_direction_entry(JsonWriter& w, Direction direction) {
  w.key("direction");
  w.string(direction_name(direction));
}

void serialize_evidence_entry(JsonWriter& w, const std::vector<EvidenceLine>& evidence) {
  w.key("evidence");
  write_list(w, evidence, &write_evidence_line);
}

void write_evidence_line(JsonWriter& w, const EvidenceLine& line) {
  w.begin_object();
  w.key("label");
  w.string(line.label);
  w.key("value");
  w.string(line.value);
  w.key("derivation");
  w.string(line.derivation);
  w.end_object();
}

// Both measurements keep their keys when a stage did not apply; the optional itself is handed to
// the writer.
void write_residual(JsonWriter& w, const Residual& r) {
  w.begin_object();
  w.key("stage");
  w.string(r.stage);
  w.key("note");
  w.string(r.note);
  w.key("mean_difference");
  w.optional_real(r.mean_difference);
  w.key("difference_percent");
  w.optional_real(r.difference_percent);
  w.key("applicable");
  w.boolean(r.applicable);
  w.end_object();
}

void write_hypothesis(JsonWriter& w, const Hypothesis& h) {
  w.begin_object();
  w.key("kind");
  serialize_transform_kind(w, h.kind);
  w.key("grade");
  serialize_grade(w, h.grade);
  w.key("headline");
  w.string(h.headline);
  w.key("explanation");
  w.string(h.explanation);
  serialize_evidence_entry(w, h.evidence);
  serialize_direction_entry(w, h.direction);
  w.key("region");
  // The region is dereferenced only after this test, since a hypothesis need not rest on an
  // alignment.
  if (h.region) {
    write_alignment(w, *h.region);
  } else {
    w.null();
  }
  w.end_object();
}

void write_transform_report(JsonWriter& w, const TransformReport& r) {
  w.begin_object();
  w.key("cascade");
  write_list(w, r.cascade, &write_residual);
  w.key("hypotheses");
  write_list(w, r.hypotheses, &write_hypothesis);
  serialize_relation_entry(w, r.relation);
  w.key("grade");
  serialize_grade(w, r.grade);
  serialize_direction_entry(w, r.direction);
  w.key("summary");
  w.string(r.summary);
  w.key("subject");
  write_fingerprint(w, r.subject);
  w.key("candidate");
  write_fingerprint(w, r.candidate);
  w.key("analysis_version");
  w.unsigned_integer(r.analysis_version);
  w.end_object();
}

// Each call uses its own writer, and take() is called only once the outermost object has been
// closed.
std::string serialize_transform_report(const TransformReport& report) {
  JsonWriter writer;
  write_transform_report(writer, report);
  return writer.take();
}

Result<TransformReport> deserialize_transform_report(std::string_view text) {
  return read_strict_json<TransformReport>(text);
}

// The table is built on the first call and kept for the rest of the program, which is what keeps
// the returned span valid; a local array without static would leave it dangling. The 5 has to
// follow the number of values in all_grades().
std::span<const EnumName<Grade>> EnumArgumentNames<Grade>::argument_names() {
  static const auto names = names_of<Grade, 5>(all_grades(), &grade_name);
  return names;
}

std::span<const EnumName<Relation>> EnumArgumentNames<Relation>::argument_names() {
  static const auto names = names_of<Relation, 8>(all_relations(), &relation_name);
  return names;
}

std::span<const EnumName<Direction>> EnumArgumentNames<Direction>::argument_names() {
  static const auto names = names_of<Direction, 3>(all_directions(), &direction_name);
  return names;
}

// As with the other tables, a kind added to all_transform_kinds() needs the 14 raised as well, or
// the last entry would be missing here.
std::span<const EnumName<TransformKind>> EnumArgumentNames<TransformKind>::argument_names() {
  static const auto names = names_of<TransformKind, 14>(all_transform_kinds(), &transform_kind_name);
  return names;
}

Reading<EvidenceLine> ValueReader<EvidenceLine>::read(const Json& value, const JsonDocument& doc) {
  // The lambda runs once, on the first read, and later reads share the finished constant schema.
  static const ObjectSchema<EvidenceLine> schema = [] {
    ObjectSchema<EvidenceLine> s("struct EvidenceLine");
    s.field("label", &EvidenceLine::label)
        .field("value", &EvidenceLine::value)
        .field("derivation", &EvidenceLine::derivation);
    return s;
  }();
  return schema.read(value, doc);
}

Reading<Residual> ValueReader<Residual>::read(const Json& value, const JsonDocument& doc) {
  static const ObjectSchema<Residual> schema = [] {
    ObjectSchema<Residual> s("struct Residual");
    s.field("stage", &Residual::stage)
        .field("note", &Residual::note)
        .field("mean_difference", &Residual::mean_difference)
        .field("difference_percent", &Residual::difference_percent)
        .field("applicable", &Residual::applicable);
    return s;
  }();
  return schema.read(value, doc);
}

// The evidence, direction and region keys listed here are the ones written partly through the
// shared entry functions, so changing a key there affects this schema too.
Reading<Hypothesis> ValueReader<Hypothesis>::read(const Json& value, const JsonDocument& doc) {
  static const ObjectSchema<Hypothesis> schema = [] {
    ObjectSchema<Hypothesis> s("struct Hypothesis");
    s.field("kind", &Hypothesis::kind)
        .field("grade", &Hypothesis::grade)
        .field("headline", &Hypothesis::headline)
        .field("explanation", &Hypothesis::explanation)
        .field("evidence", &Hypothesis::evidence)
        .field("direction", &Hypothesis::direction)
        .field("region", &Hypothesis::region);
    return s;
  }();
  return schema.read(value, doc);
}

Reading<TransformReport> ValueReader<TransformReport>::read(const Json& value, const JsonDocument& doc) {
  static const ObjectSchema<TransformReport> schema = [] {
    ObjectSchema<TransformReport> s("struct TransformReport");
    s.field("cascade", &TransformReport::cascade)
        .field("hypotheses", &TransformReport::hypotheses)
        .field("relation", &TransformReport::relation)
        .field("grade", &TransformReport::grade)
        .field("direction", &TransformReport::direction)
        .field("summary", &TransformReport::summary)
        .field("subject", &TransformReport::subject)
        .field("candidate", &TransformReport::candidate)
        .field("analysis_version", &TransformReport::analysis_version);
    return s;
  }();
  return schema.read(value, doc);
}

}  // namespace kelvoran
