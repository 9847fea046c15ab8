// The trace's walk over a generated archive: scope, frontier and neighbour cuts, the three walk
// budgets, unavailable evidence, opposite orderings, the anchor, cancelling and progress.
#include <gtest/gtest.h>

#include "continuity/continuity_trace.hpp"
#include "fake_continuity_sources.hpp"

namespace kelvoran::testing {
namespace {

using Fake = FakeContinuitySources;

// A scope left at its defaults covers every recorded project, as the scope statement in the first
// walk test shows.
const MemoryScope kEverything{};

// Limits the trace to the listed project ids. An empty list is still a limit, and it admits no
// candidate; it does not fall back to searching everything.
MemoryScope projects_scope(std::vector<std::string> ids) {
  MemoryScope scope;
  scope.kind = MemoryScope::Kind::PROJECTS;
  scope.projects = std::move(ids);
  return scope;
}

// A tree of contents: the subject with 8 children, each with 8 children, each with 8 more (to
// `depth` levels). A child differs from its parent in 2 bits of its level's 16, so parent and
// children are a node's closest contents (2 bits), and children are given smaller hashes than
// their parent so that all 8 of them, not the parent, win the ties.
struct ContentTree {
  std::string subject;
  std::vector<std::vector<std::string>> levels;  // levels[d - 1]: the nodes at depth d, in creation order
  // Keyed by the parent's hash, with the children in creation order, so the same index picks the
  // same child in each run.
  std::map<std::string, std::vector<std::string>> children;
};

// Adds the contents level by level and makes no links, so a test decides which pairs count as
// related. Depth 2 gives 1 + 8 + 64 = 73 contents and depth 3 gives 585. Depth must not exceed 3,
// because the factor 3 - level in the hash number would turn negative.
ContentTree grow_tree(Fake& fake, int depth) {
  ContentTree tree;
  tree.subject = Fake::hash_of(900000);
  fake.add(tree.subject, 0);
  std::vector<std::pair<std::string, uint64_t>> parents = {{tree.subject, 0}};
  for (int level = 1; level <= depth; ++level) {
    std::vector<std::pair<std::string, uint64_t>> next;
    tree.levels.emplace_back();
    uint64_t index = 0;
    for (const auto& [parent, bits] : parents) {
      for (uint64_t c = 0; c < 8; ++c) {
        // The index runs on across the whole level, so no two nodes of a level share a hash. Level
        // 1 starts at 200000, level 2 at 100000 and level 3 at 0, which puts children below their
        // parents and the subject at 900000 above them all.
        const std::string hash = Fake::hash_of((3 - level) * 100000 + index++);
        // Each level has its own 16 bits and each child its own pair within them: child 3 on level
        // 2 sets bits 22 and 23. Parent and child are then 2 bits apart and two siblings 4, so
        // siblings come behind a node's own children.
        const uint64_t child_bits = bits | (uint64_t{3} << ((level - 1) * 16 + c * 2));
        fake.add(hash, child_bits);
        tree.levels.back().push_back(hash);
        tree.children[parent].push_back(hash);
        next.emplace_back(hash, child_bits);
      }
    }
    parents = std::move(next);
  }
  return tree;
}

// Runs a trace that is never cancelled, since the flag lives only inside this call. A test that
// wants to cancel has to call run_continuity_trace itself with its own flag.
Result<ContinuityReport> trace(const Fake& fake, const std::string& subject, const MemoryScope& scope = kEverything,
                               const ContinuityProgressSender& progress = {}) {
  std::atomic<bool> cancel{false};
  return run_continuity_trace(fake, Fake::artifact_of(subject), scope, cancel, progress);
}

std::vector<std::string> node_hashes(const ContinuityReport& report) {
  std::vector<std::string> hashes;
  for (const auto& node : report.content_nodes) hashes.push_back(node.content_hash);
  return hashes;
}

TEST(ContinuityWalk, ASubjectNeverRecordedInScopeHasNoAnchorAndTheWalkStillRuns) {
  Fake fake;
  const std::string s = Fake::hash_of(1), a = Fake::hash_of(2);
  // Adding returns the stored content, which can then be adjusted in place. With its occurrences
  // cleared the subject still has a fingerprint, and that is enough to start the walk from.
  fake.add(s, 0).occurrences.clear();
  fake.add(a, 1);
  fake.link(s, a);
  auto report = trace(fake, s);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_FALSE(report->anchor);
  ASSERT_EQ(report->content_nodes.size(), 2u);
  const ContentNode& subject = report->content_nodes[0];
  // The subject is the first node even when it was never recorded, with a total of 0 and no
  // earliest time.
  EXPECT_TRUE(subject.is_subject);
  EXPECT_EQ(subject.occurrence_total, 0);
  EXPECT_EQ(subject.earliest_at, std::nullopt);
  EXPECT_TRUE(subject.projects.empty());
  EXPECT_EQ(report->measured_edges.size(), 1u);
  EXPECT_EQ(report->continuity_paths.size(), 1u);
  EXPECT_EQ(report->scope_statement, "Searched every project KELVORAN has recorded.");
}

TEST(ContinuityWalk, AnEmptyProjectListReachesNothingButTheSubject) {
  Fake fake;
  const std::string s = Fake::hash_of(1), a = Fake::hash_of(2);
  fake.add(s, 0);
  fake.add(a, 1);
  fake.link(s, a);
  auto report = trace(fake, s, projects_scope({}));
  ASSERT_TRUE(report);
  EXPECT_EQ(node_hashes(*report), std::vector<std::string>{s});
  EXPECT_FALSE(report->anchor);
  EXPECT_TRUE(report->measured_edges.empty());
  EXPECT_TRUE(report->unavailable_evidence.empty());
  EXPECT_TRUE(fake.comparisons().empty());
  EXPECT_EQ(report->scope_statement, "No project was selected, so nothing was searched.");
  // The candidate is 1 bit away and is counted as a survivor before the scope is applied. A count
  // above zero therefore does not mean that a comparison was made.
  EXPECT_EQ(report->accounting.signal_survivors, 1u) << "the narrowing ran; only the scope stopped it";
}

TEST(ContinuityWalk, ACandidateRecordedOnlyOutsideTheScopeLeavesNoTrace) {
  Fake fake;
  const std::string s = Fake::hash_of(1), a = Fake::hash_of(2), outside = Fake::hash_of(3);
  fake.add(s, 0);
  fake.add(a, 1);
  // Its bits equal those of `a`, so it is just as close to the subject, and it is linked to both.
  // Only the scope can keep it out.
  fake.add(outside, 1).occurrences = {Fake::occurrence_in("prj_b", "Beta", 5)};
  fake.name_project("prj_b", "Beta");
  fake.link(s, a);
  fake.link(s, outside);
  fake.link(a, outside);
  // The second id was never named in the fake archive. It causes no failure, and the scope
  // statement lists Alpha alone.
  auto report = trace(fake, s, projects_scope({"prj_a", "prj_gone"}));
  ASSERT_TRUE(report);
  EXPECT_EQ(node_hashes(*report), (std::vector<std::string>{s, a}));
  EXPECT_EQ(report->measured_edges.size(), 1u);
  EXPECT_TRUE(report->unavailable_evidence.empty());
  // The edges alone would not show a comparison that was made and then thrown away, so the log of
  // comparisons is checked as well.
  for (const auto& [subject, candidate] : fake.comparisons()) EXPECT_NE(candidate, outside);
  EXPECT_EQ(report->accounting.unavailable_candidates, 0u);
  EXPECT_EQ(report->scope_statement, "Searched only: Alpha. Content recorded in other projects was not examined.");
  ASSERT_TRUE(report->anchor);
  EXPECT_EQ(report->anchor->statement,
            "KELVORAN recorded this exact content once. The SHA-256 hashes match, so this is identity rather than "
            "resemblance.");
}

TEST(ContinuityWalk, ALevelOfTenFrontierNodesExpandsTheSixSmallestHashes) {
  Fake fake;
  const ContentTree tree = grow_tree(fake, 2);
  fake.store_every_pair(true);  // the comparison budget stays out of the way
  const auto& first = tree.levels[0];
  fake.link(tree.subject, first[0]);
  fake.link(tree.subject, first[1]);
  std::vector<std::string> second;
  // Five linked children under each of two parents make a level of ten. With the subject and the
  // two parents that is 13 nodes, of which the last ten compete for six places.
  for (const std::string& parent : {first[0], first[1]}) {
    for (int i = 0; i < 5; ++i) {
      fake.link(parent, tree.children.at(parent)[i]);
      second.push_back(tree.children.at(parent)[i]);
    }
  }
  std::vector<ContinuityProgress> events;
  auto report = trace(fake, tree.subject, kEverything, [&](const ContinuityProgress& p) { events.push_back(p); });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->accounting.graph_nodes, 13u);
  EXPECT_EQ(report->accounting.dropped_at_frontier, 4u);

  std::sort(second.begin(), second.end());
  std::set<std::string> expanded;
  // A node counts as expanded when it is the subject of a comparison. Being a candidate in someone
  // else's comparison is not enough.
  for (const auto& [subject, candidate] : fake.comparisons()) {
    if (std::find(second.begin(), second.end(), subject) != second.end()) expanded.insert(subject);
  }
  // By their numbers, the six smallest are the five children of first[0], 100000 to 100004, and
  // the first child of first[1], 100008. The cut goes by hash alone and does not share the places
  // between parents.
  EXPECT_EQ(expanded, std::set<std::string>(second.begin(), second.begin() + 6));

  std::vector<std::string> tracing;
  for (const auto& p : events) {
    tracing.push_back(p.phase + " " + std::to_string(p.depth) + " " + std::to_string(p.done) + "/" +
                      std::to_string(p.total));
  }
  // An event is sent before each expansion, so the done count stops at 5/6. The total is taken
  // after the frontier cut, which is why depth 2 says 6 and not 10.
  EXPECT_EQ(tracing, (std::vector<std::string>{"READING THE INDEX 0 0/0", "TRACING 0 0/1", "TRACING 1 0/2",
                                               "TRACING 1 1/2", "TRACING 2 0/6", "TRACING 2 1/6", "TRACING 2 2/6",
                                               "TRACING 2 3/6", "TRACING 2 4/6", "TRACING 2 5/6",
                                               "BUILDING PATHS 3 0/0"}));
  ASSERT_TRUE(report->coverage_note);
  EXPECT_NE(report->coverage_note->find("4 content nodes were not expanded"), std::string::npos);
}

TEST(ContinuityWalk, TwelveCandidatesGiveTheEightStrongestSignalsAndNodesKeepTheirPlaces) {
  Fake fake;
  const std::string s = Fake::hash_of(100);
  fake.add(s, 0);
  std::vector<std::string> near;  // near[k - 1] differs from the subject in its k lowest bits
  for (int k = 1; k <= 12; ++k) {
    near.push_back(Fake::hash_of(k));
    // For k = 3 this gives binary 111. The distance to the subject is k and the distance between
    // two of these contents is the difference of their k values, so the nearest eight can be
    // worked out by hand.
    fake.add(near.back(), (uint64_t{1} << k) - 1);
    fake.link(s, near.back());
  }
  auto report = trace(fake, s);
  ASSERT_TRUE(report);
  std::vector<std::string> reached;
  for (const auto& edge : report->measured_edges) reached.push_back(edge.to);
  EXPECT_EQ(reached, std::vector<std::string>(near.begin(), near.begin() + 8));
  // The subject drops 4 of its 12; each of the 6 expanded neighbours sees the other 12 contents
  // and drops 4, its nodes among the 8 it keeps: near[0] keeps the subject and near[1..7], so
  // near[8] is never compared from it.
  EXPECT_EQ(report->accounting.dropped_at_neighbours, 4u + 6u * 4u);
  // The subject and six expanded neighbours make seven expansions, and in each one the other 12
  // contents survive. Survivors are counted before the cut to eight.
  EXPECT_EQ(report->accounting.signal_survivors, 12u * 7u);
  for (const auto& [subject, candidate] : fake.comparisons()) {
    EXPECT_FALSE(subject == near[0] && candidate == near[8]);
  }
  // The subject and its eight kept neighbours. Links were made only with the subject, so the later
  // expansions add no node, and the four contents the subject dropped have no other way in.
  EXPECT_EQ(report->accounting.graph_nodes, 9u);
  EXPECT_EQ(report->measured_edges[0].reduction_reason,
            "Its closest perceptual hash is 1 bits from the subject's, within the 28-bit window worth examining.");
}

TEST(ContinuityWalk, TheFortyNinthFreshComparisonIsNeverMade) {
  Fake fake;
  const ContentTree tree = grow_tree(fake, 3);
  fake.link_every_pair(true);
  // The subject takes 8 comparisons and five nodes of the first level take 8 each, which is 48.
  // The sixth node finds the budget used up. As each comparison reached a new content, there are
  // 48 edges and 49 nodes with the subject.
  auto report = trace(fake, tree.subject);
  ASSERT_TRUE(report);
  const ContinuityAccounting& a = report->accounting;
  EXPECT_EQ(a.investigations, 48u);
  EXPECT_EQ(fake.comparisons().size(), 48u);
  EXPECT_EQ(a.cascade_cache_hits, 0u);
  EXPECT_TRUE(a.investigation_budget_exhausted);
  EXPECT_EQ(a.graph_nodes, 49u);
  EXPECT_EQ(a.graph_edges, 48u);
  // Every entry of the three levels still ran its narrowing over the whole index, and each
  // stored fingerprint was read once in the trace, by the first expansion that needed it.
  EXPECT_EQ(a.scalar_survivors, 13u * (a.corpus_size - 1));
  EXPECT_EQ(fake.fingerprint_reads().size(), a.corpus_size);
  for (const auto& [hash, reads] : fake.fingerprint_reads()) EXPECT_EQ(reads, 1) << hash;
  EXPECT_EQ(fake.fingerprint_read_calls(), 2)
      << "the subject's survivors, then the subject itself, a survivor of the first level's nodes";
  ASSERT_TRUE(report->coverage_note);
  EXPECT_NE(report->coverage_note->find("the 48-comparison budget for one trace ran out"), std::string::npos);
  // A reverse search limited to position 0 is a test for how the text starts: it gives 0 only when
  // the note begins with these words.
  EXPECT_EQ(report->coverage_note->rfind("This trace is partial: ", 0), 0u);
}

TEST(ContinuityWalk, SixtyFourNodesStopTheWalkWhenStoredRelationsSpareTheComparisonBudget) {
  Fake fake;
  const ContentTree tree = grow_tree(fake, 3);
  fake.link_every_pair(true);
  fake.store_every_pair(true);
  auto report = trace(fake, tree.subject);
  ASSERT_TRUE(report);
  const ContinuityAccounting& a = report->accounting;
  EXPECT_EQ(a.graph_nodes, 64u);
  EXPECT_EQ(a.investigations, 0u);
  // Each stored relation brings in one new node: 8 from the subject, 48 from the six nodes
  // expanded after it and 7 from the next level, 63 in all. With the subject that fills the 64
  // places.
  EXPECT_EQ(a.cascade_cache_hits, 63u);
  // No comparison was made here, yet the flag is set: reaching the node limit is reported through
  // the same flag and the same sentence in the note.
  EXPECT_TRUE(a.investigation_budget_exhausted);
  ASSERT_TRUE(report->coverage_note);
  EXPECT_NE(report->coverage_note->find("the 48-comparison budget for one trace ran out"), std::string::npos);
  // The 63 contents beyond the subject have at least one route each, so the limit of 24 results
  // has to leave some out.
  EXPECT_EQ(report->continuity_paths.size(), 24u);
  EXPECT_GT(a.dropped_at_results, 0u);
  EXPECT_EQ(a.paths_returned, 24u);
}

TEST(ContinuityWalk, ContentThatCannotBeComparedIsUnavailableEvidenceAndTheTraceGoesOn) {
  Fake fake;
  const std::string s = Fake::hash_of(100), good = Fake::hash_of(1), conflict = Fake::hash_of(2),
                    corrupt = Fake::hash_of(3), released = Fake::hash_of(4), unreadable = Fake::hash_of(5),
                    verified = Fake::hash_of(6);
  fake.add(s, 0);
  // Each is 12 bits from the subject and 24 from the one that becomes a node, so only the
  // subject's expansion meets them.
  fake.add(good, 0xfff);
  fake.link(s, good);
  for (const auto& h : {conflict, corrupt, released, unreadable, verified}) {
    fake.add(h, uint64_t{0xfff} << 20);
    fake.link(s, h);
  }
  // The cases split in two. conflict and unreadable have an artifact and fail during the
  // comparison, where the kind of error decides the reason. The other three have no artifact, so
  // the reason comes from the state of their stored object: corrupt bytes are UNVERIFIABLE, and an
  // absent object is RELEASED.
  fake.content(conflict).compare_failure = ErrorKind::Conflict;
  fake.content(unreadable).compare_failure = ErrorKind::ObjectMissing;
  fake.content(corrupt).has_artifact = false;
  fake.content(corrupt).object_state = IntegrityKind::CORRUPT;
  fake.content(released).has_artifact = false;
  fake.content(released).object_present = false;
  fake.content(verified).has_artifact = false;
  fake.content(released).occurrences.push_back(Fake::occurrence_in("prj_a", "Alpha", 2000));

  auto report = trace(fake, s);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->unavailable_evidence.size(), 5u);
  const std::string unverifiable =
      "Bytes are stored under this identity and they are not this content. KELVORAN will not measure them and call "
      "the result a finding about this content. The record of where this content appeared is unaffected.";
  const std::string gone =
      "This content is recorded and its bytes were released, so it could not be compared. It stays in the record; "
      "nothing further can be measured about it.";
  // The five are equally far from the subject and come out in hash order, 2 to 6, which the
  // indexes below rely on.
  const auto& u = report->unavailable_evidence;
  EXPECT_EQ(u[0].content_hash, conflict);
  EXPECT_EQ(u[0].reason, UnavailableReason::UNVERIFIABLE);
  EXPECT_EQ(u[0].statement, unverifiable);
  EXPECT_EQ(u[1].content_hash, corrupt);
  EXPECT_EQ(u[1].reason, UnavailableReason::UNVERIFIABLE);
  EXPECT_EQ(u[1].statement, unverifiable);
  EXPECT_EQ(u[2].content_hash, released);
  EXPECT_EQ(u[2].reason, UnavailableReason::RELEASED);
  EXPECT_EQ(u[2].statement, gone);
  EXPECT_EQ(u[2].occurrence_total, 2);
  EXPECT_EQ(u[3].content_hash, unreadable);
  EXPECT_EQ(u[3].reason, UnavailableReason::UNREADABLE);
  // The fixed sentence is followed by the text of the error that the comparison returned.
  EXPECT_EQ(u[3].statement,
            "This content is recorded and its pixels could not be read, so it could not be compared. snapshot content "
            "is not available locally: the stored bytes failed");
  EXPECT_EQ(u[4].content_hash, verified);
  EXPECT_EQ(u[4].reason, UnavailableReason::RELEASED) << "bytes that prove themselves but give no artifact";
  EXPECT_EQ(report->accounting.unavailable_candidates, 5u);
  // A comparison that fails still counts against the budget of 48, while content without an
  // artifact costs nothing.
  EXPECT_EQ(report->accounting.investigations, 3u) << "good, conflict and unreadable reached the comparison";
  ASSERT_EQ(report->measured_edges.size(), 1u);
  EXPECT_EQ(report->measured_edges[0].to, good);
}

TEST(ContinuityWalk, APairMeasuredBothWaysWithOppositeConclusionsIsAnAmbiguousDirection) {
  Fake fake;
  const std::string s = Fake::hash_of(1), a = Fake::hash_of(2), b = Fake::hash_of(3);
  fake.add(s, 0);
  fake.add(a, 1);
  fake.add(b, 3);
  fake.link(s, a, {Grade::INFERRED, Direction::CANDIDATE_IS_LATER});
  fake.link(s, b, {Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER});
  // The first link says that a is later than s, and this stored relation says that s is later than
  // a. The spelling without underscores has to be understood as CANDIDATE_IS_LATER, or the
  // ambiguity expected below would not arise.
  fake.store_relation(a, s, "CANDIDATEISLATER");  // a measured against s: s is later
  fake.store_relation(b, s, "CANDIDATE_IS_LATER");  // agrees with s-b: b earlier
  auto report = trace(fake, s);
  ASSERT_TRUE(report);
  // Only this kind is collected, because the recorded times may give rise to other ambiguities
  // that this test does not concern.
  std::vector<Ambiguity> direction;
  for (const auto& ambiguity : report->ambiguities) {
    if (ambiguity.kind == AmbiguityKind::AMBIGUOUS_DIRECTION) direction.push_back(ambiguity);
  }
  ASSERT_EQ(direction.size(), 1u);
  EXPECT_EQ(direction[0].involves, (std::vector<std::string>{s, a}));
  EXPECT_EQ(direction[0].statement,
            "Measured both ways round, these two images support opposite orderings. KELVORAN is not choosing between "
            "them, and it is not using their recorded times to break the tie.");
}

TEST(ContinuityWalk, TheAnchorAndNodesQuoteWhereTheContentWasRecorded) {
  Fake fake;
  const std::string s = Fake::hash_of(1), a = Fake::hash_of(2);
  // Beta comes first and appears twice, so the projects of the node show both effects: repeats are
  // merged and the names are sorted. The anchor's total still counts all three occurrences.
  fake.add(s, 0).occurrences = {Fake::occurrence_in("prj_b", "Beta", 10), Fake::occurrence_in("prj_a", "Alpha", 20),
                                Fake::occurrence_in("prj_b", "Beta", 30)};
  fake.add(a, 1, 5);
  fake.link(s, a, {Grade::FACT, Direction::CANDIDATE_IS_EARLIER, Relation::DUPLICATE_OF});
  auto report = trace(fake, s);
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->anchor);
  EXPECT_EQ(report->anchor->occurrence_total, 3);
  EXPECT_EQ(report->anchor->earliest_at, 10);
  EXPECT_EQ(report->anchor->statement,
            "KELVORAN recorded this exact content at 3 recorded moments. The SHA-256 hashes match, so this is "
            "identity rather than resemblance.");
  EXPECT_EQ(report->content_nodes[0].projects, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(report->content_nodes[1].depth, 1u);
  // The grade is lowered on the edge itself, before a path is built from it.
  EXPECT_EQ(report->measured_edges.at(0).grade, Grade::INFERRED) << "a FACT report is an INFERRED edge";
  ASSERT_EQ(report->continuity_paths.size(), 1u);
  EXPECT_EQ(report->continuity_paths[0].destination_earliest_at, 5);
  // The pixels say the recorded version is earlier, and it was recorded before the subject: no tension.
  EXPECT_TRUE(report->ambiguities.empty());
}

TEST(ContinuityWalk, ACancelDuringTheWalkAnswersWithThePathsReachedSoFar) {
  Fake fake;
  const ContentTree tree = grow_tree(fake, 2);
  fake.link_every_pair(true);
  std::atomic<bool> cancel{false};
  auto report = run_continuity_trace(fake, Fake::artifact_of(tree.subject), kEverything, cancel,
                                     [&](const ContinuityProgress& p) {
                                       // The first event at depth 1 comes after the subject's
                                       // expansion and before any node of that level is expanded.
                                       // Setting the flag there leaves the subject and its 8
                                       // children, hence 9 nodes and 8 one-step paths.
                                       if (p.phase == "TRACING" && p.depth == 1) cancel.store(true);
                                     });
  // A cancelled trace is a success that carries a partial report, not an error.
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->accounting.cancelled);
  EXPECT_EQ(report->accounting.graph_nodes, 9u) << "the first level's entry finished before the cancel";
  EXPECT_EQ(report->continuity_paths.size(), 8u);
  ASSERT_TRUE(report->coverage_note);
  EXPECT_EQ(report->coverage_note->rfind("This trace is partial: the trace was cancelled", 0), 0u);
}

TEST(ContinuityWalk, AnUnknownArtifactOrOneWithoutAFingerprintIsRefused) {
  Fake fake;
  const std::string s = Fake::hash_of(1);
  fake.add(s, 0).fingerprint_readable = false;
  // Hash 7 was never added, so its artifact cannot be found. The subject `s` exists but its
  // fingerprint cannot be read, which is a different error kind, so a caller can tell the two
  // refusals apart.
  auto unknown = trace(fake, Fake::hash_of(7));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ErrorKind::NotFound);
  auto unusable = trace(fake, s);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().kind, ErrorKind::Invalid);
  EXPECT_EQ(unusable.error().detail, "this artifact has no usable fingerprint, so continuity cannot be traced from it");
}

TEST(ContinuityWalk, ATraceWithNothingLeftAsideHasNoCoverageNote) {
  Fake fake;
  const std::string s = Fake::hash_of(1), a = Fake::hash_of(2);
  fake.add(s, 0);
  fake.add(a, 1);
  fake.link(s, a);
  auto report = trace(fake, s);
  ASSERT_TRUE(report);
  // Absent, not an empty text, so a caller can take the presence of a note as the sign of a
  // partial trace.
  EXPECT_EQ(report->coverage_note, std::nullopt);
  EXPECT_FALSE(report->accounting.investigation_budget_exhausted);
}

}  // namespace
}  // namespace kelvoran::testing
