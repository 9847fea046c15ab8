/*
 * Builds the JSON form of a memory match from nested parts: memory_match_json calls the context
 * and verdict functions, which call the event and optional-text helpers. Absent optional values
 * are written as null instead of being left out, so each kind of object has the same keys every
 * time.
 */
#include "memory/memory_match.hpp"

#include "archaeology/transform/transform_report_json.hpp"

namespace kelvoran {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Starting from an explicit array makes a list without events come out as [].
Json event_list(const std::vector<ContextEvent>& events) {
  Json list = Json::array();
  for (const auto& e : events) list.push_back(context_event_json(e));
  return list;
}

}  // namespace

Json context_event_json(const ContextEvent& e) {
  Json j = Json::object();
  j["event_id"] = e.event_id;
  j["event_type"] = std::string(event_type_text(e.event_type));
  j["evidence"] = std::string(event_evidence_text(e.evidence));
  j["at"] = e.at;
  j["path"] = e.path;
  j["snapshot_id"] = optional_text(e.snapshot_id);
  j["is_the_match"] = e.is_the_match;
  j["offset_ms"] = e.offset_ms;
  return j;
}

Json match_context_json(const MatchContext& c) {
  Json j = Json::object();
  j["file_id"] = c.file_id;
  j["project_id"] = c.project_id;
  j["project_name"] = c.project_name;
  j["before"] = event_list(c.before);
  j["at_the_match"] = c.at_the_match ? context_event_json(*c.at_the_match) : Json(nullptr);
  j["after"] = event_list(c.after);
  j["total_events"] = c.total_events;
  j["caveat"] = c.caveat;
  return j;
}

Json match_verdict_json(const MatchVerdict& v) {
  Json j = Json::object();
  j["grade"] = std::string(grade_name(v.grade));
  serialize_match_basis(j, v.basis);
  // Null when the verdict names no relation, as for a content that could not be compared.
  j["relation"] = v.relation ? Json(std::string(relation_name(*v.relation))) : Json(nullptr);
  j["summary"] = v.summary;
  // The report keeps the exact form of its stored JSON (reals written round-trip, non-finite as null).
  j["report"] = v.report ? Json::parse(serialize_transform_report(*v.report)) : Json(nullptr);
  // Plain text, not optional: without a reason it is an empty string, not null.
  j["reduction_reason"] = v.reduction_reason;
  j["reduction_strength"] = v.reduction_strength;
  j["unavailable"] = optional_text(v.unavailable);
  return j;
}

Json memory_match_json(const MemoryMatch& m) {
  Json j = Json::object();
  j["content_hash"] = m.content_hash;
  j["anchor"] = serialize_occurrence(m.anchor);
  Json occurrences = Json::array();
  for (const auto& o : m.occurrences) occurrences.push_back(serialize_occurrence(o));
  j["occurrences"] = std::move(occurrences);
  // Carried over from the match and not counted from the array above, so a reader must not assume
  // that the two agree.
  j["occurrence_total"] = m.occurrence_total;
  j["context"] = match_context_json(m.context);
  j["verdict"] = match_verdict_json(m.verdict);
  return j;
}

}  // namespace kelvoran
