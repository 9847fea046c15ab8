// Routes from a measured graph: enumeration with its limits and counts, grades, directions and
// statements, the path order, the ranking sentences and the ambiguities the routes leave.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "continuity/continuity_ambiguities.hpp"
#include "continuity/continuity_paths.hpp"
#include "continuity/path_ranking.hpp"

namespace kelvoran {
namespace {

// A content hash whose byte order follows `n`.
std::string hash_of(int n) { return fmt::format("{:016x}", n) + std::string(48, 'e'); }

// Builds the id from the first 16 digits of both hashes, which is where hash_of puts its number.
// Edge ids therefore sort by the two numbers, first `from` and then `to`, and a test picks the
// order in which the enumeration meets its edges by picking numbers, whatever order the edges are
// listed in.
MeasuredEdge edge(const std::string& from, const std::string& to, Grade grade = Grade::INFERRED,
                  Direction direction = Direction::CANDIDATE_IS_EARLIER, std::string summary = "measured") {
  MeasuredEdge e;
  e.id = from.substr(0, 16) + "~" + to.substr(0, 16);
  e.from = from;
  e.to = to;
  e.grade = grade;
  e.relation = Relation::RESIZED_FROM;
  e.direction = direction;
  e.summary = std::move(summary);
  return e;
}

// Keeps the order of discovery, so a comparison with the result checks the depth-first order as
// well as the set of routes.
std::vector<std::vector<std::string>> routes(const PathEnumeration& found) {
  std::vector<std::vector<std::string>> out;
  for (const auto& path : found.paths) out.push_back(path.nodes);
  return out;
}

// The subject has the smallest number and X a larger one than A to D, so among the subject's edges
// the one to X comes last by id. The tests on dropped routes depend on this: X is reached through
// its neighbours before it is reached directly.
const std::string S = hash_of(0), A = hash_of(1), B = hash_of(2), C = hash_of(3), D = hash_of(4), X = hash_of(9);

TEST(ContinuityPaths, NoEdgesGiveNoPathsAndNoCounts) {
  const PathEnumeration found = enumerate_continuity_paths(S, {});
  EXPECT_TRUE(found.paths.empty());
  // The counts cannot be negative, so one zero sum stands for four zero counts.
  EXPECT_EQ(found.paths_explored + found.cycles_avoided + found.truncated_at_depth + found.dropped_per_destination, 0u);
  EXPECT_FALSE(found.path_budget_exhausted);
  EXPECT_TRUE(explain_path_order(found.paths).empty());
  std::vector<Ambiguity> ambiguities;
  note_chain_disagreements(found.paths, ambiguities);
  note_multiple_ancestors(found.paths, ambiguities);
  EXPECT_TRUE(ambiguities.empty());
}

TEST(ContinuityPaths, OneEdgeIsOneStepWithItsRelationAndAFactEdgeGradesInferred) {
  const PathEnumeration found = enumerate_continuity_paths(S, {edge(S, A, Grade::FACT, Direction::CANDIDATE_IS_EARLIER,
                                                                    "The candidate was resized.")});
  ASSERT_EQ(found.paths.size(), 1u);
  const ContinuityPath& path = found.paths[0];
  // The id is the first 12 digits of the subject, a colon and the id of the edge walked. Here that
  // gives 000000000000:0000000000000000~0000000000000001.
  EXPECT_EQ(path.id, S.substr(0, 12) + ":" + S.substr(0, 16) + "~" + A.substr(0, 16));
  EXPECT_EQ(path.nodes, (std::vector<std::string>{S, A}));
  EXPECT_EQ(path.destination, A);
  // A route claims at most INFERRED, even where its only measurement was graded FACT.
  EXPECT_EQ(path.grade, Grade::INFERRED);
  EXPECT_EQ(path.relation, Relation::RESIZED_FROM);
  EXPECT_FALSE(path.hops[0].reversed);
  // Walked from S to A, the candidate of the measurement is the far end of the route, so
  // "candidate is earlier" carries over without being turned round.
  EXPECT_EQ(path.direction.direction, PathDirection::FAR_END_IS_EARLIER);
  EXPECT_EQ(path.direction.conflict, std::nullopt);
  EXPECT_EQ(path.statement, "The candidate was resized. The recorded version holds the earlier state of the two.");
  EXPECT_EQ(path.destination_earliest_at, std::nullopt);
}

TEST(ContinuityPaths, AnEdgeMeasuredTowardsTheSubjectIsWalkedReversedWithItsDirectionInverted) {
  const PathEnumeration found =
      enumerate_continuity_paths(S, {edge(A, S, Grade::POSSIBLE, Direction::CANDIDATE_IS_EARLIER, "Measured.")});
  ASSERT_EQ(found.paths.size(), 1u);
  const PathHop& hop = found.paths[0].hops[0];
  EXPECT_TRUE(hop.reversed);
  EXPECT_EQ(hop.from, S);
  EXPECT_EQ(hop.to, A);
  // In this measurement A is the subject and S the candidate, and S is the earlier one. Seen from
  // S, A is then the later end, so the direction must be inverted along with the ends. Without
  // that the statement would claim the opposite order.
  EXPECT_EQ(hop.direction, Direction::CANDIDATE_IS_LATER);
  EXPECT_EQ(found.paths[0].grade, Grade::POSSIBLE);
  EXPECT_EQ(found.paths[0].statement, "Measured. The recorded version holds the later state of the two.");
}

TEST(ContinuityPaths, AChainStopsAtThreeStepsAndCountsTheWalkItCut) {
  const PathEnumeration found = enumerate_continuity_paths(S, {edge(S, A), edge(A, B), edge(B, C), edge(C, D)});
  EXPECT_EQ(routes(found), (std::vector<std::vector<std::string>>{{S, A}, {S, A, B}, {S, A, B, C}}));
  // S-A-B-C has used its three steps while C still has an edge to D, which the route has not
  // visited. That makes it a cut walk, and D never appears as a destination.
  EXPECT_EQ(found.truncated_at_depth, 1u);
  // Each extension counts as one explored path and is recorded as a route in its own right: S-A,
  // then S-A-B, then S-A-B-C. The refused and cut steps are not counted here.
  EXPECT_EQ(found.paths_explored, 3u);
  EXPECT_EQ(found.cycles_avoided, 2u) << "at A and at B the arriving edge is refused";
  // A relation describes one measurement. Both steps here say RESIZED_FROM, and the chain still
  // takes no relation from them.
  EXPECT_EQ(found.paths[1].relation, std::nullopt);
  // The number of intermediate images is the number of steps less one, and the noun follows it: 2
  // steps give "1 intermediate image", 3 steps give "2 intermediate images". The closing sentences
  // depend on the grades and directions of the steps, which are equal throughout this chain.
  EXPECT_EQ(found.paths[1].statement,
            "2 separate measurements connect this image to that recorded content, through 1 intermediate image. "
            "KELVORAN is not claiming a single transformation took place: it is showing the chain it measured. "
            "Every step passed the strong threshold for its own test, and the chain is only as good as the weakest "
            "of them. Every step agreed on which side holds the earlier state.");
  EXPECT_NE(found.paths[2].statement.find("3 separate measurements"), std::string::npos);
  EXPECT_NE(found.paths[2].statement.find("through 2 intermediate images."), std::string::npos);
}

// Picks out the routes that end at one content and leaves them in the order found. Routes that
// merely pass through it are not included.
std::vector<std::vector<std::string>> routes_to(const PathEnumeration& found, const std::string& destination) {
  std::vector<std::vector<std::string>> out;
  for (const auto& path : found.paths) {
    if (path.destination == destination) out.push_back(path.nodes);
  }
  return out;
}

TEST(ContinuityPaths, AFourthRouteToOneNodeIsDroppedAndTheWalkGoesOnBeyondIt) {
  // Routes to X in the order found (edges by id, depth first): S-A-X, S-B-X, S-C-X, then S-X.
  // Of the equally graded four, the one step and the two first ids are kept, in the order found.
  const std::string Y = hash_of(10);
  const std::vector<MeasuredEdge> edges = {edge(S, X), edge(S, A), edge(A, X), edge(S, B),
                                           edge(B, X), edge(S, C), edge(C, X), edge(X, Y)};
  const PathEnumeration found = enumerate_continuity_paths(S, edges);
  EXPECT_EQ(routes_to(found, X), (std::vector<std::vector<std::string>>{{S, A, X}, {S, B, X}, {S, X}}));
  // S-X itself, then S-X-A, S-X-B, S-X-C and S-X-Y: each reached only because the walk went on
  // through X, and each to a node that already had three routes.
  EXPECT_EQ(found.dropped_per_destination, 5u);
  // The branches through A, B and C give five walks each: for A these are S-A, S-A-X, S-A-X-B,
  // S-A-X-C and S-A-X-Y. S-X and its four extensions add five more, so 3 * 5 + 5 = 20. Each of the
  // five destinations gets four routes and loses one, which leaves 15.
  EXPECT_EQ(found.paths_explored, 20u);
  EXPECT_EQ(found.paths.size(), 15u);
}

TEST(ContinuityPaths, TheStrongestRouteToADestinationIsKeptWhenLongerWeakerOnesReachedItFirst) {
  // Three two-step POSSIBLE routes reach X before the direct INFERRED measurement (its edge id
  // sorts last among the subject's edges).
  const std::vector<MeasuredEdge> edges = {
      edge(S, A, Grade::POSSIBLE), edge(A, X, Grade::POSSIBLE), edge(S, B, Grade::POSSIBLE),
      edge(B, X, Grade::POSSIBLE), edge(S, C, Grade::POSSIBLE), edge(C, X, Grade::POSSIBLE),
      edge(S, X, Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, "Resized from it, scale exactly 2/5.")};
  // Not const, because order_continuity_paths sorts the paths in place further down. The checks
  // before that call see the order of discovery, the ones after it the ranked order.
  PathEnumeration found = enumerate_continuity_paths(S, edges);
  EXPECT_EQ(routes_to(found, X), (std::vector<std::vector<std::string>>{{S, A, X}, {S, B, X}, {S, X}}));
  // Through X the direct step also gives A the two-step S-X-A, which displaces the three-step
  // S-C-X-A that came later in the order.
  EXPECT_EQ(routes_to(found, A), (std::vector<std::vector<std::string>>{{S, A}, {S, B, X, A}, {S, X, A}}));
  // Every route beyond three to one node is counted, a displaced one as well as one refused
  // (S-X, S-X-A, S-X-B and S-X-C arrive fourth); the walk itself is what it always was.
  EXPECT_EQ(found.paths_explored, 16u);
  // Four destinations with four routes each make the 16 explored paths. Keeping three for each
  // destination leaves 12 and counts 4 as dropped.
  EXPECT_EQ(found.dropped_per_destination, 4u);
  EXPECT_EQ(found.paths.size(), 12u);
  // Refused edges are counted where a walk could still take a step. A branch such as S-A-X has one
  // at A and two at X, so three branches give 9. S-X gives 1, and S-X-A, S-X-B and S-X-C give 2
  // each. That is 9 + 1 + 6 = 16.
  EXPECT_EQ(found.cycles_avoided, 16u);
  // Three-step walks do occur, but each ends at A, B or C, whose neighbours S and X are already on
  // the route. Nothing lies beyond the limit, so no walk counts as cut.
  EXPECT_EQ(found.truncated_at_depth, 0u);
  order_continuity_paths(found.paths);
  ASSERT_FALSE(found.paths.empty());
  EXPECT_EQ(found.paths[0].nodes, (std::vector<std::string>{S, X}));
  EXPECT_EQ(found.paths[0].grade, Grade::INFERRED);
  EXPECT_EQ(explain_path_order(found.paths)[0].reasons,
            std::vector<std::string>{"Shown first: INFERRED is the strongest claim among the paths found."});
}

TEST(ContinuityPaths, OppositeStepsContradictAndAnUndeterminedStepLeavesTheChainUnoriented) {
  const PathEnumeration opposite = enumerate_continuity_paths(
      S, {edge(S, A, Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER),
          edge(A, B, Grade::INFERRED, Direction::CANDIDATE_IS_LATER)});
  // The enumeration records S-A before it extends it to S-A-B, so the chain is at index 1. A is
  // earlier than S and B is later than A, which leaves the order of S and B open.
  const ContinuityPath& contradiction = opposite.paths.at(1);
  EXPECT_EQ(contradiction.direction.direction, PathDirection::UNDETERMINED);
  EXPECT_EQ(contradiction.direction.conflict, PathConflict::CONTRADICTION);
  EXPECT_NE(contradiction.statement.find("The steps do not agree on a direction, so none is claimed."),
            std::string::npos);
  std::vector<Ambiguity> found;
  // The note functions append to the list they are given, so the caller can collect several kinds
  // in one list. The involved hashes are the whole route in walking order.
  note_chain_disagreements(opposite.paths, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, AmbiguityKind::UNORIENTED_CHAIN);
  EXPECT_EQ(found[0].involves, (std::vector<std::string>{S, A, B}));
  EXPECT_EQ(found[0].statement,
            "The steps in this chain disagree about which end holds the earlier state, so no direction is claimed "
            "for it.");

  // An undetermined step says nothing about the order, so it cannot oppose the step before it. The
  // chain loses its direction, as a contradiction would make it do, but the conflict value differs
  // and no ambiguity is noted for it.
  const PathEnumeration unoriented = enumerate_continuity_paths(
      S, {edge(S, A, Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER),
          edge(A, B, Grade::INFERRED, Direction::UNDETERMINED)});
  EXPECT_EQ(unoriented.paths.at(1).direction.direction, PathDirection::UNDETERMINED);
  EXPECT_EQ(unoriented.paths.at(1).direction.conflict, PathConflict::UNORIENTED);
  std::vector<Ambiguity> none;
  note_chain_disagreements(unoriented.paths, none);
  EXPECT_TRUE(none.empty());
}

TEST(ContinuityPaths, ADenseGraphStopsAtTheWalkBudget) {
  std::vector<std::string> nodes;
  for (int i = 0; i < 20; ++i) nodes.push_back(hash_of(i));
  std::vector<MeasuredEdge> edges;
  for (int i = 0; i < 20; ++i) {
    // Starting at i + 1 gives each pair one edge, and the walk can follow it from either end.
    // Twenty nodes give 190 edges.
    for (int j = i + 1; j < 20; ++j) edges.push_back(edge(nodes[i], nodes[j]));
  }
  // Without the budget there would be 19 routes of one step, 19 * 18 = 342 of two and 342 * 17 =
  // 5814 of three, 6175 in all. The walk therefore has to stop at 2000 well before the graph is
  // used up.
  const PathEnumeration found = enumerate_continuity_paths(nodes[0], edges);
  EXPECT_TRUE(found.path_budget_exhausted);
  EXPECT_EQ(found.paths_explored, 2000u);
  // A displaced route leaves the list and is added to the dropped count, so the two numbers still
  // add up to the explored paths even when the walk is broken off.
  EXPECT_EQ(found.paths.size() + found.dropped_per_destination, 2000u) << "every extension records or drops a route";
  // Nineteen nodes other than the subject, with at most three routes each, allow at most 57 paths.
  EXPECT_LE(found.paths.size(), 19u * 3u);
}

// Builds a path straight from the values that ordering looks at, without an enumeration. Its node
// list stays empty, so it suits functions that work from the destination, the grade, the steps and
// the direction, and not those that need the whole route.
ContinuityPath path_with(Grade grade, size_t steps, PathDirection direction, std::optional<int64_t> earliest,
                         const std::string& destination, const std::string& id) {
  ContinuityPath path;
  path.grade = grade;
  for (size_t i = 0; i < steps; ++i) {
    PathHop hop;
    // In a longer path the first step is made weaker than the rest, so that "step 0" is the one
    // the evidence sentence has to quote. The path's own grade is set separately and is not worked
    // out from the steps.
    hop.grade = i == 0 && steps > 1 ? Grade::POSSIBLE : grade;
    hop.summary = "step " + std::to_string(i);
    path.hops.push_back(hop);
  }
  path.direction.direction = direction;
  path.destination_earliest_at = earliest;
  path.destination = destination;
  path.id = id;
  return path;
}

TEST(ContinuityPaths, TheOrderGoesByGradeStepsDirectionTimeDestinationAndIdAndTheRankingSaysWhy) {
  using enum PathDirection;
  // Listed far from the expected order, with values that would win under a wrong priority. p3 has
  // the earliest time, yet comes after the paths with a direction. p1 has one step and a
  // direction, yet its grade puts it last. p4 has no time and follows those that have one. p6a and
  // p6b differ in nothing but the id.
  std::vector<ContinuityPath> paths = {
      path_with(Grade::POSSIBLE, 1, FAR_END_IS_EARLIER, 5, A, "p1"),
      path_with(Grade::INFERRED, 2, FAR_END_IS_LATER, 5, B, "p2"),
      path_with(Grade::INFERRED, 1, UNDETERMINED, 1, C, "p3"),
      path_with(Grade::INFERRED, 1, FAR_END_IS_EARLIER, std::nullopt, A, "p4"),
      path_with(Grade::INFERRED, 1, FAR_END_IS_EARLIER, 9, D, "p5"),
      path_with(Grade::INFERRED, 1, FAR_END_IS_EARLIER, 9, B, "p6b"),
      path_with(Grade::INFERRED, 1, FAR_END_IS_EARLIER, 9, B, "p6a"),
  };
  order_continuity_paths(paths);
  std::vector<std::string> ids;
  for (const auto& p : paths) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p6a", "p6b", "p5", "p4", "p3", "p2", "p1"}));

  const auto ranking = explain_path_order(paths);
  ASSERT_EQ(ranking.size(), 7u);
  // A reason names the first rule that separates a path from the one directly above it. Id,
  // destination and time share one sentence, so p6b, p5 and p4 read the same although a different
  // one of the three decides each time.
  const std::vector<std::string> reasons = {
      "Shown first: INFERRED is the strongest claim among the paths found.",
      "Ordered after the path above it by recorded time, then by content hash. Nothing separates them "
      "epistemically.",
      "Ordered after the path above it by recorded time, then by content hash. Nothing separates them "
      "epistemically.",
      "Ordered after the path above it by recorded time, then by content hash. Nothing separates them "
      "epistemically.",
      "Same grade and length as the path above it, and no direction was established for it.",
      "Same grade as the path above it, and longer: 2 steps against 1. A chain is easier to arrive at by "
      "coincidence than a single measurement.",
      "Below the path above it because POSSIBLE claims less than INFERRED.",
  };
  for (size_t i = 0; i < ranking.size(); ++i) {
    // Positions count from zero and match the index in the sorted list, so the ranking has to be
    // made after the paths are ordered.
    EXPECT_EQ(ranking[i].position, i);
    EXPECT_EQ(ranking[i].path_id, ids[i]);
    EXPECT_EQ(ranking[i].reasons, std::vector<std::string>{reasons[i]}) << i;
  }
  EXPECT_EQ(ranking[0].evidence, std::nullopt);
  EXPECT_EQ(ranking[5].evidence, "Graded INFERRED by its weakest step, which measured: step 0");
}

TEST(ContinuityPaths, SeveralInferredDestinationsAreMultipleAncestorsAndOneDestinationIsNot) {
  // Two INFERRED routes lead to A and a POSSIBLE one to B. What counts is different destinations
  // at INFERRED, and here that is one.
  std::vector<ContinuityPath> same = {path_with(Grade::INFERRED, 1, PathDirection::UNDETERMINED, {}, A, "1"),
                                      path_with(Grade::INFERRED, 2, PathDirection::UNDETERMINED, {}, A, "2"),
                                      path_with(Grade::POSSIBLE, 1, PathDirection::UNDETERMINED, {}, B, "3")};
  std::vector<Ambiguity> none;
  note_multiple_ancestors(same, none);
  EXPECT_TRUE(none.empty());

  // C is the second destination at INFERRED, so the ambiguity appears and names A and C. B stays
  // out because its route is only POSSIBLE.
  same.push_back(path_with(Grade::INFERRED, 1, PathDirection::UNDETERMINED, {}, C, "4"));
  std::vector<Ambiguity> found;
  note_multiple_ancestors(same, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, AmbiguityKind::MULTIPLE_ANCESTORS);
  EXPECT_EQ(found[0].involves, (std::vector<std::string>{A, C}));
  EXPECT_EQ(found[0].statement,
            "2 different pieces of recorded content are each connected to this image at INFERRED. They are all "
            "shown, ranked. KELVORAN is not picking one: the evidence supports each of them, and a single answer "
            "would be a choice rather than a finding.");
}

TEST(ContinuityPaths, PixelsAndRecordedTimesInTensionAreNamedOnlyWhenBothTimesAreKnown) {
  ContentNodeMap nodes;
  nodes[S].earliest_at = 100;
  nodes[A].earliest_at = 200;  // recorded after the subject
  nodes[B].earliest_at = 50;   // recorded before it
  nodes[C].earliest_at = std::nullopt;
  const std::vector<ContinuityPath> paths = {
      path_with(Grade::INFERRED, 1, PathDirection::FAR_END_IS_EARLIER, {}, A, "1"),  // tension
      path_with(Grade::INFERRED, 1, PathDirection::FAR_END_IS_LATER, {}, A, "2"),    // agrees
      path_with(Grade::INFERRED, 1, PathDirection::FAR_END_IS_LATER, {}, B, "3"),    // tension
      path_with(Grade::INFERRED, 1, PathDirection::FAR_END_IS_EARLIER, {}, C, "4"),  // no time
  };
  std::vector<Ambiguity> found;
  // The subject's hash is passed in and its time is looked up in the node map, as these paths hold
  // no nodes. For A the pixels say "earlier" while 200 comes after the subject's 100, so the two
  // disagree; for B they say "later" while 50 comes before 100.
  note_temporal_tension(paths, S, nodes, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].involves, (std::vector<std::string>{S, A}));
  EXPECT_EQ(found[0].statement,
            "The pixels say the recorded version holds the earlier state, and KELVORAN recorded it second. Both can "
            "be true, content is often saved long after it was made, so neither is being corrected to match the "
            "other.");
  EXPECT_EQ(found[1].involves, (std::vector<std::string>{S, B}));
  EXPECT_NE(found[1].statement.find("holds the later state, and KELVORAN recorded it first."), std::string::npos);

  // With no time for the subject there is nothing to compare with, so even A and B, whose times
  // are still known, give no tension.
  nodes[S].earliest_at = std::nullopt;
  std::vector<Ambiguity> without_subject_time;
  note_temporal_tension(paths, S, nodes, without_subject_time);
  EXPECT_TRUE(without_subject_time.empty());
}

TEST(ContinuityPaths, AmbiguitiesAreOrderedByKindThenInvolvedHashesAndRepeatsGo) {
  // The list covers three ties: equal kinds with different hashes, a repeated kind and hash list
  // with another statement, and {S, A} as a prefix of {S, A, B}. The shorter list comes first, and
  // of the repeats the one listed first keeps its statement.
  std::vector<Ambiguity> list = {
      {AmbiguityKind::UNORIENTED_CHAIN, {S, A, B}, "chain"},
      {AmbiguityKind::TEMPORAL_TENSION, {S, B}, "late"},
      {AmbiguityKind::AMBIGUOUS_DIRECTION, {S, B}, "first"},
      {AmbiguityKind::AMBIGUOUS_DIRECTION, {S, A}, "second"},
      {AmbiguityKind::MULTIPLE_ANCESTORS, {A, B}, "many"},
      {AmbiguityKind::AMBIGUOUS_DIRECTION, {S, B}, "repeat with another statement"},
      {AmbiguityKind::UNORIENTED_CHAIN, {S, A}, "prefix"},
  };
  order_ambiguities(list);
  std::vector<std::string> statements;
  for (const auto& a : list) statements.push_back(a.statement);
  EXPECT_EQ(statements, (std::vector<std::string>{"second", "first", "many", "late", "prefix", "chain"}));
}

}  // namespace
}  // namespace kelvoran
