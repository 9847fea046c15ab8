// Match context windows, the result order, the ranking statements and the coverage note.
#include <gtest/gtest.h>

#include <algorithm>

#include "media_archive.hpp"
#include "memory/ranking/match_context.hpp"
#include "memory/ranking/ranking.hpp"
#include "memory_fixture.hpp"

namespace kelvoran::testing {
namespace {

// Only the instant and the snapshot id vary. The file id is a placeholder that suits events built
// in memory; a test that reads the archive has to replace it with a real one.
Occurrence anchor_at(int64_t recorded_at, std::string snapshot_id = "snp_anchor") {
  Occurrence o;
  o.snapshot_id = std::move(snapshot_id);
  o.project_id = "prj_1";
  o.project_name = "Alpha";
  o.file_id = "fil_1";
  o.recorded_at = recorded_at;
  return o;
}

// Events at the given instants; the one at index `match` (if any) recorded the anchor.
std::vector<ContextEvent> events_at(const std::vector<int64_t>& instants, const Occurrence& anchor,
                                    std::optional<size_t> match) {
  std::vector<ContextEvent> events;
  for (size_t i = 0; i < instants.size(); ++i) {
    ContextEvent e;
    e.event_id = "evt_" + std::to_string(i);
    e.at = instants[i];
    // Offsets are signed: an event 100 ms before the anchor gets -100.
    e.offset_ms = e.at - anchor.recorded_at;
    // The match carries both marks, the anchor's snapshot id and the flag, while the other events
    // have neither set here.
    if (match && *match == i) {
      e.snapshot_id = anchor.snapshot_id;
      e.is_the_match = true;
    }
    events.push_back(e);
  }
  return events;
}

// Event ids hold the index given by events_at, so a list of ids shows both which events were
// chosen and their order.
std::vector<std::string> ids(const std::vector<ContextEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event_id);
  return out;
}

// Instants run 0, 10, 20 and so on, so evt_N happens at N * 10 ms and range(20) ends at 190.
std::vector<int64_t> range(int64_t n) {
  std::vector<int64_t> v;
  for (int64_t i = 0; i < n; ++i) v.push_back(i * 10);
  return v;
}

TEST(MatchContext, TheAnchorsOwnEventHasSixOnEachSide) {
  const Occurrence anchor = anchor_at(100);
  // evt_10 falls at 100, the anchor's own instant. Events 4 to 9 and 11 to 16 fill the two sides,
  // and total_events still counts all 20, including those outside the window.
  const MatchContext c = place_context_events(events_at(range(20), anchor, 10), anchor);
  ASSERT_TRUE(c.at_the_match);
  EXPECT_EQ(c.at_the_match->event_id, "evt_10");
  EXPECT_EQ(ids(c.before), (std::vector<std::string>{"evt_4", "evt_5", "evt_6", "evt_7", "evt_8", "evt_9"}));
  EXPECT_EQ(ids(c.after), (std::vector<std::string>{"evt_11", "evt_12", "evt_13", "evt_14", "evt_15", "evt_16"}));
  EXPECT_EQ(c.total_events, 20);
  EXPECT_EQ(c.project_name, "Alpha");

  // The match is evt_2 at 20 ms although the anchor says 100. evt_3 and evt_4, at 30 and 40, still
  // land in `after`: with a match present, the sides follow the position around that event and not
  // the anchor's instant. A side with fewer than six events is simply shorter.
  const MatchContext third = place_context_events(events_at(range(5), anchor, 2), anchor);
  EXPECT_EQ(ids(third.before), (std::vector<std::string>{"evt_0", "evt_1"}));
  EXPECT_EQ(ids(third.after), (std::vector<std::string>{"evt_3", "evt_4"}));
}

TEST(MatchContext, WithoutTheAnchorsEventTheTwelveNearestAreSplitAtItsInstant) {
  const Occurrence anchor = anchor_at(150);
  // The limit of twelve covers both sides together here, so they need not be equal: seven events
  // from 90 to 150 go before and five from 160 to 200 go after.
  const MatchContext c = place_context_events(events_at(range(30), anchor, std::nullopt), anchor);
  EXPECT_FALSE(c.at_the_match);
  EXPECT_EQ(c.total_events, 30);
  // The twelve nearest are 150 itself, then pairs 10, 20, ... 50 ms away, then only one of the
  // pair 60 ms away (90 and 210): 90 comes first in the query order and stays. 150 goes before.
  EXPECT_EQ(ids(c.before),
            (std::vector<std::string>{"evt_9", "evt_10", "evt_11", "evt_12", "evt_13", "evt_14", "evt_15"}));
  EXPECT_EQ(ids(c.after), (std::vector<std::string>{"evt_16", "evt_17", "evt_18", "evt_19", "evt_20"}));
}

TEST(MatchContext, AFileWithoutEventsStillCarriesTheCaveat) {
  const MatchContext c = place_context_events({}, anchor_at(5));
  EXPECT_TRUE(c.before.empty() && c.after.empty());
  EXPECT_FALSE(c.at_the_match);
  EXPECT_EQ(c.total_events, 0);
  // The caveat belongs to the JSON form whatever the events are, so a reader of an empty context
  // gets it too.
  EXPECT_EQ(match_context_json(c)["caveat"], kMatchContextCaveat);
}

TEST(MatchContext, ReadsTheFilesEventsFromTheArchive) {
  MediaArchive media;
  const std::string snapshot = media.add_version(distinct_png(1), "png");
  const Database& db = *media.state()->database;
  std::string file_id, project_id;
  {
    // The inner block ends the lock and its statements before build_match_context is handed the
    // same database.
    auto lock = lock_database(db);
    auto q = lock.prepare("SELECT s.file_id, f.project_id FROM snapshots s JOIN files f ON f.id = s.file_id");
    ASSERT_TRUE(q && *q->step());
    file_id = q->column_text(0);
    project_id = q->column_text(1);
    const struct {
      const char* id;
      const char* type;
      int64_t at;
      const char* new_path;
      bool with_snapshot;
    } rows[] = {{"evt_a", "CREATE", 900, nullptr, false},
                {"evt_b", "MODIFY", 1000, "image", true},
                {"evt_c", "RENAME", 1100, "renamed.png", false}};
    for (const auto& r : rows) {
      auto insert = lock.prepare(
          "INSERT INTO events (id, project_id, file_id, event_type, timestamp, new_path, snapshot_id, evidence) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'SCAN')");
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind_text(1, r.id) && insert->bind_text(2, project_id) && insert->bind_text(3, file_id) &&
                  insert->bind_text(4, r.type) && insert->bind_int(5, r.at) &&
                  insert->bind_optional_text(6, r.new_path ? std::optional<std::string>(r.new_path) : std::nullopt) &&
                  insert->bind_optional_text(7, r.with_snapshot ? std::optional<std::string>(snapshot) : std::nullopt));
      ASSERT_TRUE(insert->execute());
    }
  }
  Occurrence anchor = anchor_at(1000, snapshot);
  // The context is read by file, so the placeholder id from anchor_at would not find the three
  // events inserted above.
  anchor.file_id = file_id;
  auto context = build_match_context(db, anchor);
  ASSERT_TRUE(context) << context.error().display();
  ASSERT_TRUE(context->at_the_match);
  // Comparing the dumped text checks the order of the keys as well as their values. The snapshot
  // id is spliced in because it is created at run time.
  EXPECT_EQ(context_event_json(*context->at_the_match).dump(),
            R"({"event_id":"evt_b","event_type":"MODIFY","evidence":"SCAN","at":1000,"path":"image","snapshot_id":")" +
                snapshot + R"(","is_the_match":true,"offset_ms":0})");
  ASSERT_EQ(context->before.size(), 1u);
  EXPECT_EQ(context->before[0].path, "image");  // no new or previous path: the file's current path
  EXPECT_EQ(context->before[0].offset_ms, -100);
  EXPECT_EQ(context->before[0].event_type, EventType::CREATE);
  ASSERT_EQ(context->after.size(), 1u);
  EXPECT_EQ(context->after[0].path, "renamed.png");
}

// An empty `mean` stands for a stage that has no measured difference, which is separate from a
// stage that is not applicable.
Residual residual(bool applicable, std::optional<double> mean) {
  Residual r;
  r.stage = "stage";
  r.applicable = applicable;
  r.mean_difference = mean;
  return r;
}

// The cascade decides the basis: with one, the match is MEASURED and has a report; without one it
// is UNVERIFIABLE and has no report. `signal` ends up as the verdict's reduction_strength.
MemoryMatch match(const std::string& hash, Grade grade, std::optional<std::vector<Residual>> cascade,
                  double signal) {
  MemoryMatch m;
  m.content_hash = hash;
  m.verdict.grade = grade;
  m.verdict.basis = cascade ? MatchBasis::MEASURED : MatchBasis::UNVERIFIABLE;
  if (cascade) {
    TransformReport report;
    report.cascade = *cascade;
    m.verdict.report = report;
  }
  m.verdict.reduction_strength = signal;
  return m;
}

// compare_memory_matches is a three-way comparison in which a negative result ranks `a` first;
// testing for below zero turns it into the strict order std::sort requires, with equal matches
// giving false both ways.
std::vector<MemoryMatch> ordered(std::vector<MemoryMatch> matches) {
  std::sort(matches.begin(), matches.end(),
            [](const MemoryMatch& a, const MemoryMatch& b) { return compare_memory_matches(a, b) < 0; });
  return matches;
}

TEST(BestMeasurement, TakesTheSmallestApplicableResidualAndKeepsTheEarlierOnATie) {
  // The 1.0 is the smallest value but its stage is not applicable, so 8.0 wins.
  const auto best = best_measurement({residual(false, 1.0), residual(true, 8.0), residual(true, 8.0)});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->mean_difference, 8.0);
  std::vector<Residual> tie = {residual(false, 1.0), residual(true, 8.0), residual(true, 8.0)};
  // Renaming the third stage tells the two 8.0 residuals apart, so the result shows that the
  // earlier one was kept.
  tie[2].stage = "third";
  EXPECT_EQ(best_measurement(tie)->stage, "stage");
  // An applicable stage without a mean is passed over and does not count as zero, which would have
  // beaten 4.0.
  EXPECT_EQ(best_measurement({residual(true, std::nullopt), residual(true, 4.0)})->mean_difference, 4.0);
  EXPECT_FALSE(best_measurement({residual(false, 1.0)}));
}

TEST(Ranking, InferredRanksBeforeTemporal) {
  // The TEMPORAL match has the stronger signal, 0.9 against 0.1, and the lower hash, so nothing
  // but the grade can put bbbb first.
  const auto matches = ordered({match("aaaa", Grade::TEMPORAL, std::nullopt, 0.9),
                                match("bbbb", Grade::INFERRED, std::nullopt, 0.1)});
  EXPECT_EQ(matches[0].content_hash, "bbbb");
  const auto entries = explain_ranking(matches);
  ASSERT_FALSE(entries[0].above_the_next.empty());
  EXPECT_EQ(entries[0].above_the_next[0], "its evidence is INFERRED rather than TEMPORAL");
}

TEST(Ranking, ALowerResidualRanksHigherAndSaysSo) {
  // Grade, basis, stage count and signal are equal on purpose. That leaves the residual as the
  // single reason in the statement, and 3.5 beats 12.25 although aaaa has the lower hash.
  const auto matches = ordered({match("aaaa", Grade::POSSIBLE, std::vector{residual(true, 12.25)}, 0.5),
                                match("bbbb", Grade::POSSIBLE, std::vector{residual(true, 3.5)}, 0.5)});
  EXPECT_EQ(matches[0].content_hash, "bbbb");
  const auto entries = explain_ranking(matches);
  EXPECT_EQ(entries[0].statement,
            "Ranked above the next candidate because a lower normalised residual, 3.50 against 12.25 out of 255.");
  EXPECT_EQ(entries[1].statement, "The last of the ranked candidates.");
  // Positions count from zero, so the second of two entries is at 1.
  EXPECT_EQ(entries[1].position, 1u);
}

TEST(Ranking, AMeasuredMatchAboveAnUnverifiableOne) {
  const auto matches = ordered({match("aaaa", Grade::UNKNOWN, std::nullopt, 0.9),
                                match("bbbb", Grade::POSSIBLE, std::vector{residual(true, 5.0)}, 0.5)});
  const auto entries = explain_ranking(matches);
  // Reasons are listed in order of weight: grade, then whether pixels could be compared, then the
  // number of stages survived. A match without a report counts as 0 stages. The size check is a
  // lower bound, so further reasons may follow these three.
  ASSERT_GE(entries[0].above_the_next.size(), 3u);
  EXPECT_EQ(entries[0].above_the_next[0], "its evidence is POSSIBLE rather than UNKNOWN");
  EXPECT_EQ(entries[0].above_the_next[1], "its pixels could be compared at all");
  EXPECT_EQ(entries[0].above_the_next[2], "its transformation cascade survived 1 stages against 0");
}

TEST(Ranking, NothingMeasuredLeavesTheTieBreakSentence) {
  const auto matches = ordered({match("ffff0000aaaa", Grade::UNKNOWN, std::nullopt, 0.58),
                                match("0000ffffbbbb", Grade::UNKNOWN, std::nullopt, 0.60)});
  EXPECT_EQ(matches[0].content_hash, "0000ffffbbbb");  // the stronger signal first
  const auto entries = explain_ranking(matches);
  // The signals differ, 0.60 against 0.58, yet the list of reasons stays empty: signal strength is
  // not offered as a measured reason. The sentence names the next candidate by the first eight
  // characters of its hash, ffff0000 for ffff0000aaaa.
  EXPECT_TRUE(entries[0].above_the_next.empty());
  EXPECT_EQ(entries[0].statement,
            "Nothing measured separates this from ffff0000; the order between them is the deterministic tie-break "
            "on content hash, and means nothing else.");
  // A lone match has no next candidate to be compared with, so it gets the closing sentence at
  // position 0.
  const auto single = explain_ranking({matches[0]});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].position, 0u);
  EXPECT_EQ(single[0].statement, "The last of the ranked candidates.");
  EXPECT_EQ(ranking_entry_json(single[0]).dump(),
            R"({"content_hash":"0000ffffbbbb","position":0,"above_the_next":[],"statement":"The last of the ranked candidates."})");
}

TEST(Coverage, NotesWhatWasSetAside) {
  // With no stop and every count at zero there is nothing to disclose, so the result is no note at
  // all rather than an empty text.
  EXPECT_EQ(describe_coverage(false, 0, 0, 0), std::nullopt);
  EXPECT_EQ(describe_coverage(true, 0, 3, 0),
            "The search was stopped before it finished; 3 candidates were narrowed away before the expensive "
            "comparison. Anything not listed was not ruled out, it was not examined.");
  // Parts with a zero count are left out: here the second and fourth arguments, 1 and 4, each give
  // a clause, while the stop and the narrowed count give none.
  EXPECT_EQ(describe_coverage(false, 1, 0, 4),
            "1 recorded images passed the first pass and were not carried further; 4 further matches are not "
            "shown. Anything not listed was not ruled out, it was not examined.");
}

}  // namespace
}  // namespace kelvoran::testing
