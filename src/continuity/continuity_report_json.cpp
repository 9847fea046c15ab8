/*
 * Writes a finished continuity report, a progress payload and the walk's fixed limits as JSON
 * text. Each public serializer builds one object in a local JsonWriter and takes the text out at
 * the end, while the small helpers add a key and its value to whichever object is open. Helpers
 * for keyed entries write their own key; helpers for list elements write a bare object and rely on
 * the caller for the key and the array around it. Key order follows the order of the calls, and
 * absent optional values are written as null so that the key still appears.
 */
#include "continuity/continuity_report_json.hpp"

#include "archaeology/transform/transform_report_json.hpp"

namespace kelvoran {
namespace {

void text_entry(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void unsigned_entry(JsonWriter& w, std::string_view key, uint64_t value) {
  w.key(key);
  w.unsigned_integer(value);
}

// Times are optional because a content may have no occurrence within the scope; null keeps that
// apart from a real time of 0.
void optional_integer_entry(JsonWriter& w, std::string_view key, const std::optional<int64_t>& value) {
  w.key(key);
  if (value) w.integer(*value);
  else w.null();
}

// An empty list is written as an empty array, not as null, and the order of the texts is kept.
void text_list_entry(JsonWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
}

void grade_entry(JsonWriter& w, Grade grade) { text_entry(w, "grade", grade_text(grade)); }

// Writes its own key, unlike the element writers below, because the report holds at most one
// anchor. A subject with no occurrence in the scope has none, and the early return then leaves
// "anchor" as null.
void write_anchor(JsonWriter& w, const std::optional<ContinuityAnchor>& anchor) {
  w.key("anchor");
  if (!anchor) {
    w.null();
    return;
  }
  w.begin_object();
  text_entry(w, "content_hash", anchor->content_hash);
  write_occurrences_entry(w, anchor->occurrences);
  w.key("occurrence_total");
  w.integer(anchor->occurrence_total);
  w.key("earliest_at");
  w.integer(anchor->earliest_at);
  text_entry(w, "statement", anchor->statement);
  w.end_object();
}

// Takes the writer and one element, the shape array_entry calls; write_edge, write_path and the
// other element writers share it.
void write_node(JsonWriter& w, const ContentNode& node) {
  w.begin_object();
  text_entry(w, "content_hash", node.content_hash);
  w.key("is_subject");
  w.boolean(node.is_subject);
  write_occurrences_entry(w, node.occurrences);
  w.key("occurrence_total");
  w.integer(node.occurrence_total);
  optional_integer_entry(w, "earliest_at", node.earliest_at);
  text_list_entry(w, "projects", node.projects);
  unsigned_entry(w, "depth", node.depth);
  w.end_object();
}

void write_edge(JsonWriter& w, const MeasuredEdge& edge) {
  w.begin_object();
  text_entry(w, "id", edge.id);
  text_entry(w, "from", edge.from);
  text_entry(w, "to", edge.to);
  grade_entry(w, edge.grade);
  text_entry(w, "basis", match_basis_name(edge.basis));
  serialize_relation_entry(w, edge.relation);
  serialize_direction_entry(w, edge.direction);
  text_entry(w, "summary", edge.summary);
  // Nests the whole transform report under "report", so an edge carries its full measurement
  // besides the summary.
  write_report_entry(w, edge.report);
  text_entry(w, "reduction_reason", edge.reduction_reason);
  w.end_object();
}

void write_hop(JsonWriter& w, const PathHop& hop) {
  w.begin_object();
  text_entry(w, "edge_id", hop.edge_id);
  text_entry(w, "from", hop.from);
  text_entry(w, "to", hop.to);
  grade_entry(w, hop.grade);
  serialize_relation_entry(w, hop.relation);
  serialize_direction_entry(w, hop.direction);
  // Tells a reader that the hop runs against its edge: with reversed true, the hop's "from" is the
  // edge's "to". Without it the two records would seem to disagree.
  w.key("reversed");
  w.boolean(hop.reversed);
  text_entry(w, "summary", hop.summary);
  w.end_object();
}

void write_path(JsonWriter& w, const ContinuityPath& path) {
  w.begin_object();
  text_entry(w, "id", path.id);
  text_list_entry(w, "nodes", path.nodes);
  w.key("hops");
  w.begin_array();
  for (const auto& hop : path.hops) write_hop(w, hop);
  w.end_array();
  text_entry(w, "destination", path.destination);
  grade_entry(w, path.grade);
  // The outer "direction" is an object, since an undetermined direction may come with a conflict
  // that explains it; the inner key of the same name holds the word itself.
  w.key("direction");
  w.begin_object();
  text_entry(w, "direction", path_direction_name(path.direction.direction));
  w.key("conflict");
  if (path.direction.conflict) w.string(path_conflict_name(*path.direction.conflict));
  else w.null();
  w.end_object();
  text_entry(w, "statement", path.statement);
  serialize_relation_entry(w, path.relation);
  optional_integer_entry(w, "destination_earliest_at", path.destination_earliest_at);
  w.end_object();
}

void write_ranking(JsonWriter& w, const PathRanking& entry) {
  w.begin_object();
  text_entry(w, "path_id", entry.path_id);
  unsigned_entry(w, "position", entry.position);
  text_list_entry(w, "reasons", entry.reasons);
  w.key("evidence");
  if (entry.evidence) w.string(*entry.evidence);
  else w.null();
  w.end_object();
}

void write_ambiguity(JsonWriter& w, const Ambiguity& ambiguity) {
  w.begin_object();
  text_entry(w, "kind", ambiguity_kind_name(ambiguity.kind));
  text_list_entry(w, "involves", ambiguity.involves);
  text_entry(w, "statement", ambiguity.statement);
  w.end_object();
}

void write_unavailable(JsonWriter& w, const UnavailableEvidence& entry) {
  w.begin_object();
  text_entry(w, "content_hash", entry.content_hash);
  w.key("occurrence_total");
  w.integer(entry.occurrence_total);
  text_entry(w, "reason", unavailable_reason_name(entry.reason));
  text_entry(w, "statement", entry.statement);
  w.end_object();
}

void write_accounting(JsonWriter& w, const ContinuityAccounting& a) {
  w.key("accounting");
  w.begin_object();
  // An array rather than a map, because the keys must come out in the order listed. A counter
  // added to ContinuityAccounting reaches the JSON only if it is also added here.
  const std::pair<const char*, uint64_t> counts[] = {
      {"corpus_size", a.corpus_size},
      {"scalar_survivors", a.scalar_survivors},
      {"signal_survivors", a.signal_survivors},
      {"investigations", a.investigations},
      {"cascade_cache_hits", a.cascade_cache_hits},
      {"graph_nodes", a.graph_nodes},
      {"graph_edges", a.graph_edges},
      {"paths_explored", a.paths_explored},
      {"cycles_avoided", a.cycles_avoided},
      {"paths_returned", a.paths_returned},
      {"unavailable_candidates", a.unavailable_candidates},
      {"dropped_at_frontier", a.dropped_at_frontier},
      {"dropped_at_neighbours", a.dropped_at_neighbours},
      {"truncated_at_depth", a.truncated_at_depth},
      {"dropped_per_destination", a.dropped_per_destination},
      {"dropped_at_results", a.dropped_at_results},
  };
  for (const auto& [name, value] : counts) unsigned_entry(w, name, value);
  // Kept apart from the counters because these values are written as JSON booleans; putting them
  // in the table above would turn true into 1.
  const std::pair<const char*, bool> flags[] = {
      {"investigation_budget_exhausted", a.investigation_budget_exhausted},
      {"path_budget_exhausted", a.path_budget_exhausted},
      {"cancelled", a.cancelled},
  };
  for (const auto& [name, value] : flags) {
    w.key(name);
    w.boolean(value);
  }
  // Written after the flags, outside the table of counters, to keep the struct's order of fields.
  unsigned_entry(w, "elapsed_ms", a.elapsed_ms);
  w.end_object();
}

// Writes the elements in the vector's order with write_one, which must write exactly one JSON
// value for each call. An empty vector still gives its key and an empty array.
template <class T, class F>
void array_entry(JsonWriter& w, std::string_view key, const std::vector<T>& items, F&& write_one) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) write_one(w, item);
  w.end_array();
}

}  // namespace

// Stands outside the unnamed namespace, as does write_occurrences_entry, because the header offers
// both to other writers. An object must be open when either is called.
void write_report_entry(JsonWriter& writer, const TransformReport& report) {
  writer.key("report");
  write_transform_report(writer, report);
}

void write_occurrences_entry(JsonWriter& writer, const std::vector<Occurrence>& list) {
  writer.key("occurrences");
  writer.begin_array();
  // Each occurrence arrives as finished JSON text and goes in through json(); string() would turn
  // the object into a quoted text.
  for (const auto& occurrence : list) writer.json(serialize_occurrence(occurrence));
  writer.end_array();
}

// The calls run in the order of the fields in ContinuityReport, and that order is the order of the
// output's keys. Lists are written as they stand: sorting and cutting are done by the trace before
// it hands the report over.
std::string serialize_continuity_report(const ContinuityReport& r) {
  JsonWriter w;
  w.begin_object();
  text_entry(w, "artifact_id", r.artifact_id);
  text_entry(w, "subject_hash", r.subject_hash);
  text_entry(w, "scope_statement", r.scope_statement);
  write_anchor(w, r.anchor);
  array_entry(w, "content_nodes", r.content_nodes, write_node);
  array_entry(w, "measured_edges", r.measured_edges, write_edge);
  array_entry(w, "continuity_paths", r.continuity_paths, write_path);
  array_entry(w, "ranking", r.ranking, write_ranking);
  array_entry(w, "ambiguities", r.ambiguities, write_ambiguity);
  array_entry(w, "unavailable_evidence", r.unavailable_evidence, write_unavailable);
  write_accounting(w, r.accounting);
  // Null when the trace composed no note about its coverage.
  w.key("coverage_note");
  if (r.coverage_note) w.string(*r.coverage_note);
  else w.null();
  unsigned_entry(w, "continuity_version", r.continuity_version);
  unsigned_entry(w, "analysis_version", r.analysis_version);
  w.end_object();
  return w.take();
}

std::string serialize_continuity_progress(const ContinuityProgress& p) {
  JsonWriter w;
  w.begin_object();
  text_entry(w, "phase", p.phase);
  unsigned_entry(w, "depth", p.depth);
  unsigned_entry(w, "done", p.done);
  unsigned_entry(w, "total", p.total);
  w.end_object();
  return w.take();
}

// Reads the same constants that bound the walk, so the published scale follows a change to them.
// The names differ in places: "max_investigations" is kComparisonBudget, 48, and "max_results" is
// kResultPaths, 24. The frontier, neighbour and edge limits are not part of it.
std::string continuity_scale_json() {
  JsonWriter w;
  w.begin_object();
  unsigned_entry(w, "max_depth", kContinuityMaxDepth);
  unsigned_entry(w, "max_investigations", kComparisonBudget);
  unsigned_entry(w, "max_nodes", kNodeBudget);
  unsigned_entry(w, "max_paths_per_destination", kPathsPerDestination);
  unsigned_entry(w, "max_results", kResultPaths);
  unsigned_entry(w, "continuity_version", CONTINUITY_VERSION);
  w.end_object();
  return w.take();
}

}  // namespace kelvoran
