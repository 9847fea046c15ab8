// The JSON forms the page reads: every key present in its order, nothing written as null, the
// progress payload and the fixed scale byte for byte.
#include <gtest/gtest.h>

#include "continuity/continuity_coverage.hpp"
#include "continuity/continuity_report_json.hpp"
#include "core/json.hpp"

namespace kelvoran {
namespace {

// Collects the keys in the order the object iterates them, so comparing the result with a list
// shows a missing key, an extra key and a misplaced key alike. Values play no part in it.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Leaves the anchor, the coverage note, the path's relation and the recorded times unset, so that
// the first test can check how absent values are written. The second test fills some of them in on
// a copy of the same report, so a change here can affect both tests.
ContinuityReport small_report() {
  ContinuityReport r;
  r.artifact_id = "art_1";
  r.subject_hash = std::string(64, 'a');
  r.scope_statement = "Searched every project KELVORAN has recorded.";
  ContentNode subject;
  subject.content_hash = r.subject_hash;
  subject.is_subject = true;
  r.content_nodes.push_back(subject);
  ContinuityPath chain;
  chain.id = "aaaaaaaaaaaa:x|y";
  chain.nodes = {r.subject_hash, "b", "c"};
  // Two steps for three nodes, since a route has one step fewer than it has contents. The steps
  // keep their defaults because only the keys of the first one are compared.
  chain.hops.resize(2);
  chain.destination = "c";
  chain.grade = Grade::POSSIBLE;
  chain.direction = {PathDirection::UNDETERMINED, PathConflict::UNORIENTED};
  r.continuity_paths.push_back(chain);
  r.ranking.push_back({chain.id, 0, {"Shown first: POSSIBLE is the strongest claim among the paths found."},
                       std::nullopt});
  r.unavailable_evidence.push_back({"d", 2, UnavailableReason::RELEASED, "gone"});
  r.ambiguities.push_back({AmbiguityKind::TEMPORAL_TENSION, {"a", "c"}, "tension"});
  return r;
}

TEST(ContinuityJson, TheReportWritesEveryKeyInItsOrder) {
  const Json j = Json::parse(serialize_continuity_report(small_report()));
  EXPECT_TRUE(j["anchor"].is_null());
  EXPECT_TRUE(j["coverage_note"].is_null());
  const Json& node = j["content_nodes"][0];
  EXPECT_TRUE(node["earliest_at"].is_null());
  EXPECT_EQ(node["projects"], Json::array());
  EXPECT_EQ(node["occurrences"], Json::array());
  const Json& path = j["continuity_paths"][0];
  // Comparing the dumped text pins the key order, the spacing and the spelling of the enum values
  // in one check.
  EXPECT_EQ(path["direction"].dump(), R"({"direction":"UNDETERMINED","conflict":"UNORIENTED"})");
  EXPECT_TRUE(path["relation"].is_null());
  EXPECT_TRUE(path["destination_earliest_at"].is_null());
  EXPECT_EQ(keys_of(path["hops"][0]),
            (std::vector<std::string>{"edge_id", "from", "to", "grade", "relation", "direction", "reversed", "summary"}));
  // The unset evidence has to appear as null: leaving the key out would change the text and fail
  // here.
  EXPECT_EQ(j["ranking"][0].dump(),
            R"({"path_id":"aaaaaaaaaaaa:x|y","position":0,"reasons":["Shown first: POSSIBLE is the strongest claim among the paths found."],"evidence":null})");
  EXPECT_EQ(j["unavailable_evidence"][0].dump(),
            R"({"content_hash":"d","occurrence_total":2,"reason":"RELEASED","statement":"gone"})");
  EXPECT_EQ(j["ambiguities"][0].dump(), R"({"kind":"TEMPORAL_TENSION","involves":["a","c"],"statement":"tension"})");
  // Names and order only, since a value such as elapsed_ms has no fixed result to compare. A
  // counter added to the accounting must be added here at its own place.
  EXPECT_EQ(keys_of(j["accounting"]),
            (std::vector<std::string>{"corpus_size", "scalar_survivors", "signal_survivors", "investigations",
                                      "cascade_cache_hits", "graph_nodes", "graph_edges", "paths_explored",
                                      "cycles_avoided", "paths_returned", "unavailable_candidates",
                                      "dropped_at_frontier", "dropped_at_neighbours", "truncated_at_depth",
                                      "dropped_per_destination", "dropped_at_results",
                                      "investigation_budget_exhausted", "path_budget_exhausted", "cancelled",
                                      "elapsed_ms"}));
  EXPECT_EQ(j["continuity_version"], 1);
  EXPECT_EQ(j["analysis_version"], 1);
}

TEST(ContinuityJson, AnAnchorAndAnEstablishedPathCarryTheirValues) {
  ContinuityReport r = small_report();
  // The time is far above 2^31, about 2.1 billion, so it comes back unchanged only if it is
  // carried in more than 32 bits.
  r.anchor = ContinuityAnchor{r.subject_hash, {}, 1, 1700000000000, "KELVORAN recorded this exact content once."};
  r.continuity_paths[0].direction = {PathDirection::FAR_END_IS_LATER, std::nullopt};
  // A negative time is a real value and must keep its sign; it is not another way of saying that
  // no time is known.
  r.continuity_paths[0].destination_earliest_at = -5;
  const Json j = Json::parse(serialize_continuity_report(r));
  EXPECT_EQ(keys_of(j["anchor"]),
            (std::vector<std::string>{"content_hash", "occurrences", "occurrence_total", "earliest_at", "statement"}));
  EXPECT_EQ(j["anchor"]["earliest_at"], 1700000000000);
  EXPECT_EQ(j["continuity_paths"][0]["direction"].dump(), R"({"direction":"FAR_END_IS_LATER","conflict":null})");
  EXPECT_EQ(j["continuity_paths"][0]["destination_earliest_at"], -5);
}

TEST(ContinuityJson, ProgressAndScaleAreFixedTexts) {
  // Depth, done and total get different numbers, so two swapped fields would show in the text.
  EXPECT_EQ(serialize_continuity_progress({"TRACING", 1, 2, 6}),
            R"({"phase":"TRACING","depth":1,"done":2,"total":6})");
  // Other tests lean on these limits: chains cut after 3 steps, 3 routes kept for one destination,
  // 48 comparisons, 64 nodes and 24 returned paths. Changing a limit means changing those tests as
  // well.
  EXPECT_EQ(continuity_scale_json(),
            R"({"max_depth":3,"max_investigations":48,"max_nodes":64,"max_paths_per_destination":3,"max_results":24,"continuity_version":1})");
}

TEST(ContinuityJson, TheCoverageNoteListsWhatWasLeftInItsOrder) {
  ContinuityAccounting a;
  EXPECT_EQ(compose_coverage_note(a), std::nullopt);
  // The counts 4, 12, 2, 1 and 7 all differ, so a clause that read the wrong counter would show.
  // The counts go into fixed wording, which is why 1 still gives "1 alternate routes".
  a.cancelled = true;
  a.dropped_at_frontier = 4;
  a.dropped_at_neighbours = 12;
  a.investigation_budget_exhausted = true;
  a.truncated_at_depth = 2;
  a.dropped_per_destination = 1;
  a.path_budget_exhausted = true;
  a.dropped_at_results = 7;
  EXPECT_EQ(compose_coverage_note(a),
            "This trace is partial: the trace was cancelled, 4 content nodes were not expanded, 12 candidate "
            "neighbours were not examined, the 48-comparison budget for one trace ran out, 2 walks stopped at the "
            "3-step limit with more graph beyond them, 1 alternate routes to content that already had enough were "
            "dropped, the path enumerator reached its walk budget, 7 ranked paths were not shown. Anything not "
            "listed was not ruled out, it was not examined.");
  // With a single cause the list has no comma, and the counts left at zero add no clause of their
  // own.
  ContinuityAccounting only;
  only.path_budget_exhausted = true;
  EXPECT_EQ(compose_coverage_note(only),
            "This trace is partial: the path enumerator reached its walk budget. Anything not listed was not ruled "
            "out, it was not examined.");
}

}  // namespace
}  // namespace kelvoran
