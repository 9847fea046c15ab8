// One lane per file identity with its events and metrics.
#include "replay/project_evolution.hpp"

#include <gtest/gtest.h>

#include "history_builder.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::hash_of;

// The current time is passed in as a constant, so the expected ends of the span are exact numbers.
constexpr int64_t kNow = 1'000'000;

// The order of the members matters: build is constructed from the archive's database, and project
// is created through build.
class Evolution : public ::testing::Test {
 protected:
  testing::TestArchive archive;
  testing::HistoryBuilder build{archive.db()};
  std::string project = build.project("p");

  // A failure is recorded and an empty evolution returned. The result is moved out of the expected
  // value, so the lanes are not copied.
  ProjectEvolution evolve() {
    auto lock = lock_database(archive.db());
    auto e = build_project_evolution(lock, project, kNow);
    EXPECT_TRUE(e) << e.error().display();
    return e ? std::move(*e) : ProjectEvolution{};
  }
  // The reference points into the given evolution, which therefore has to outlive it; the tests
  // keep theirs in a local variable. For an unknown id a failure is recorded and the first lane
  // stands in, so there must be at least one lane.
  const FileLane& lane(const ProjectEvolution& e, const std::string& file_id) {
    for (const auto& l : e.lanes)
      if (l.file_id == file_id) return l;
    ADD_FAILURE() << "no lane " << file_id;
    return e.lanes.front();
  }
  // Rows are written in the order given, which also decides their row order when timestamps are
  // equal.
  void events(const std::string& file, const std::vector<testing::EventRow>& rows) {
    for (const auto& r : rows) build.event(project, file, r);
  }
};

TEST_F(Evolution, AProjectWithoutFilesSpansTheLastHour) {
  const auto e = evolve();
  EXPECT_TRUE(e.lanes.empty());
  EXPECT_EQ(e.total_events, 0);
  // One hour is 3,600,000 milliseconds, so the start is -2,600,000 here; it is not clamped at
  // zero.
  EXPECT_EQ(e.start, kNow - 3'600'000);
  EXPECT_EQ(e.end, kNow);
}

// The creation instant 500 fills both first_seen and last_change, giving a lifetime of 0. The span
// ignores it and keeps the default hour, since no event exists to set a start.
TEST_F(Evolution, AFileWithoutEventsTakesItsCreationInstantAndNoPartInTheSpan) {
  const auto f = build.file(project, {.path = "quiet.png", .created_at = 500});
  const auto e = evolve();
  const auto& l = lane(e, f);
  EXPECT_EQ(l.metrics.event_count, 0);
  EXPECT_EQ(l.metrics.first_seen, 500);
  EXPECT_EQ(l.metrics.last_change, 500);
  EXPECT_EQ(l.metrics.lifetime_ms, 0);
  EXPECT_FALSE(l.metrics.deleted_at);
  EXPECT_EQ(l.metrics.aliases, (std::vector<std::string>{"quiet.png"}));
  EXPECT_EQ(e.start, kNow - 3'600'000);
}

// A RESTORE with a snapshot_id brings the file back in place and clears deleted_at. One without it
// is a copy made elsewhere and leaves the deletion standing, yet both add to restores. A later
// CREATE clears the deletion as well, while a later MODIFY does not.
TEST_F(Evolution, DeletedAtFollowsDeletionsRevivalsAndInPlaceRestoresOnly) {
  using enum EventType;
  struct Case {
    const char* name;
    std::vector<testing::EventRow> rows;
    std::optional<int64_t> deleted_at;
    int64_t restores;
  };
  // "S" merely marks rows that need a snapshot. The real id does not exist until the loop below
  // has built the file.
  const std::vector<Case> cases = {
      {"create, delete", {{.type = CREATE, .at = 1}, {.type = DELETE, .at = 2}}, 2, 0},
      {"restored in place",
       {{.type = CREATE, .at = 1}, {.type = DELETE, .at = 2}, {.type = RESTORE, .at = 3, .snapshot_id = "S"}},
       std::nullopt, 1},
      {"copied out", {{.type = CREATE, .at = 1}, {.type = DELETE, .at = 2}, {.type = RESTORE, .at = 3}}, 2, 1},
      {"modified after", {{.type = CREATE, .at = 1}, {.type = DELETE, .at = 2}, {.type = MODIFY, .at = 3}}, 2, 0},
      {"revived", {{.type = DELETE, .at = 2}, {.type = CREATE, .at = 4}}, std::nullopt, 0},
  };
  // The cases share one project, so lanes pile up from round to round. Looking up the lane by file
  // id keeps earlier cases out of the result.
  for (const auto& c : cases) {
    const auto f = build.file(project, {.path = std::string(c.name) + ".png", .created_at = 1});
    const auto s = build.snapshot(f, hash_of(c.name), 1);
    // The row is taken by value because its placeholder id is replaced before it is written.
    for (auto row : c.rows) {
      if (row.snapshot_id) row.snapshot_id = s;
      build.event(project, f, row);
    }
    const auto e = evolve();
    EXPECT_EQ(lane(e, f).metrics.deleted_at, c.deleted_at) << c.name;
    EXPECT_EQ(lane(e, f).metrics.restores, c.restores) << c.name;
  }
}

// The contents run h1, h2, h1, h1. Two are distinct, and the third and fourth both count as
// reverted because h1 was seen before, even though the fourth merely repeats its predecessor.
TEST_F(Evolution, VersionsCountReturnsToEarlierContent) {
  const auto f = build.file(project, {.path = "v.png", .created_at = 1});
  int64_t t = 10;
  for (const char* h : {"h1", "h2", "h1", "h1"}) {
    build.snapshot(f, hash_of(h), t, 101 + t);
    ++t;
  }
  const auto e = evolve();
  const auto& m = lane(e, f).metrics;
  EXPECT_EQ(m.snapshot_count, 4);
  EXPECT_EQ(m.distinct_versions, 2);
  EXPECT_EQ(m.reverted_versions, 2);
  // Sizes are 101 + t for t from 10 to 13, and the sum of 450 includes the repeated contents:
  // logical bytes are not deduplicated.
  EXPECT_EQ(m.logical_bytes, 111 + 112 + 113 + 114);
}

// A path is added to the aliases when it differs from the last one added. The rename from b.png to
// b.png adds nothing, while the return to a.png adds that name a second time. All three still
// count as renames.
TEST_F(Evolution, AliasesSkipARepeatedPathButNotAReturnToTheOriginal) {
  const auto f = build.file(project, {.path = "a.png", .created_at = 1});
  using enum EventType;
  events(f, {{.type = RENAME, .at = 2, .previous_path = "a.png", .new_path = "b.png"},
             {.type = RENAME, .at = 3, .previous_path = "b.png", .new_path = "b.png"},
             {.type = RENAME, .at = 4, .previous_path = "b.png", .new_path = "a.png"}});
  const auto e = evolve();
  const auto& m = lane(e, f).metrics;
  EXPECT_EQ(m.aliases, (std::vector<std::string>{"a.png", "b.png", "a.png"}));
  EXPECT_EQ(m.renames, 3);
  // Events at 2 and 4 set the metrics and the lifetime of 2; the creation at 1 is not used.
  EXPECT_EQ(m.first_seen, 2);
  EXPECT_EQ(m.last_change, 4);
  EXPECT_EQ(m.lifetime_ms, 2);
}

// z.png leads with two events. The three files first seen at 30 come next, ordered by path, with
// m/a before m/a.png as its prefix; a.png, first seen at 40, is last despite its name. The tied
// files are created in the opposite order, so insertion order cannot produce the expected list.
TEST_F(Evolution, LanesAreOrderedByEventsThenFirstSeenThenPath) {
  using enum EventType;
  const auto busy = build.file(project, {.path = "z.png", .created_at = 1});
  events(busy, {{.type = CREATE, .at = 50}, {.type = MODIFY, .at = 60}});
  const auto later = build.file(project, {.path = "a.png", .created_at = 1});
  events(later, {{.type = CREATE, .at = 40}});
  const auto tie_b = build.file(project, {.path = "m/b.png", .created_at = 1});
  events(tie_b, {{.type = CREATE, .at = 30}});
  const auto tie_a = build.file(project, {.path = "m/a.png", .created_at = 1});
  events(tie_a, {{.type = CREATE, .at = 30}});
  const auto prefix = build.file(project, {.path = "m/a", .created_at = 1});
  events(prefix, {{.type = CREATE, .at = 30}});
  const auto e = evolve();
  std::vector<std::string> order;
  for (const auto& l : e.lanes) order.push_back(l.current_path);
  EXPECT_EQ(order, (std::vector<std::string>{"z.png", "m/a", "m/a.png", "m/b.png", "a.png"}));
  EXPECT_EQ(e.start, 30);
  EXPECT_EQ(e.end, kNow);
}

// The span ends at the later of now and the last event, and starts at the earliest event, so a
// single future event gives it zero length. The event at 7 belongs to no file: it neither pulls
// the start back nor adds to total_events.
TEST_F(Evolution, FutureEventsEndTheSpanAndEventsWithoutAFileCountNowhere) {
  const auto f = build.file(project, {.path = "f.png", .created_at = 1});
  build.event(project, f, {.type = EventType::CREATE, .at = kNow + 5000});
  build.event(project, std::nullopt, {.type = EventType::MODIFY, .at = 7});
  const auto e = evolve();
  EXPECT_EQ(e.end, kNow + 5000);
  EXPECT_EQ(e.start, kNow + 5000);
  EXPECT_EQ(e.total_events, 1);
}

// The three events cover the three sources in turn: a new path, a previous path alone, and
// neither, where the file's current path is used. Events hold an offset and a length, which the
// lane's text() turns into the path.
TEST_F(Evolution, EventPathsPreferTheNewPathThenThePreviousThenTheFilesPath) {
  const auto f = build.file(project, {.path = "now.png", .created_at = 1});
  using enum EventType;
  events(f, {{.type = CREATE, .at = 1, .new_path = "first.png"},
             {.type = DELETE, .at = 2, .previous_path = "was.png"},
             {.type = MODIFY, .at = 3}});
  const auto e = evolve();
  const auto& l = lane(e, f);
  ASSERT_EQ(l.events.size(), 3u);
  EXPECT_EQ(l.text(l.events[0].path_offset, l.events[0].path_length), "first.png");
  EXPECT_EQ(l.text(l.events[1].path_offset, l.events[1].path_length), "was.png");
  EXPECT_EQ(l.text(l.events[2].path_offset, l.events[2].path_length), "now.png");
}

// The quote, the tab and the two-byte é make the written length differ from a plain count of
// characters, so the length calculation has to follow the same escaping as the writer.
TEST_F(Evolution, TheReplyIsWrittenInOnePieceOfExactlyItsLength) {
  using enum EventType;
  const auto f = build.file(project, {.path = "quote\"d \xC3\xA9.png", .created_at = 1});
  const auto s = build.snapshot(f, hash_of("x"), 2);
  events(f, {{.type = CREATE, .at = 2, .new_path = "quote\"d \xC3\xA9.png", .snapshot_id = s},
             {.type = RENAME, .at = 3, .previous_path = "quote\"d \xC3\xA9.png", .new_path = "tab\there.png"},
             {.type = DELETE, .at = 4, .evidence = EventEvidence::SCAN}});
  // This file has no extension and no events, which brings a null and an empty list into the
  // reply. With fewer events than the first file, it becomes the second lane, so lanes[0] below is
  // the file with three events.
  build.file(project, {.path = "quiet", .created_at = 9, .extension = std::nullopt});
  auto e = evolve();
  // The length must be taken first, because the writer is then given the evolution by move.
  const size_t expected = evolution_json_length(e);
  const std::string text = write_project_evolution(std::move(e));
  EXPECT_EQ(text.size(), expected);
  const Json j = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "start", "end", "lanes", "total_events"}));
  const Json& lane0 = j["lanes"][0];
  keys.clear();
  for (const auto& [k, v] : lane0.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file_id", "current_path", "original_path", "extension", "status", "metrics",
                                            "events"}));
  keys.clear();
  for (const auto& [k, v] : lane0["metrics"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"snapshot_count", "event_count", "modifications", "renames", "restores",
                                            "aliases", "first_seen", "last_change", "lifetime_ms", "logical_bytes",
                                            "distinct_versions", "reverted_versions", "deleted_at"}));
  keys.clear();
  for (const auto& [k, v] : lane0["events"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "event_type", "evidence", "snapshot_id", "path"}));
  EXPECT_EQ(lane0["events"][1]["path"], "tab\there.png");
  EXPECT_EQ(lane0["events"][2]["evidence"], "SCAN");
  EXPECT_EQ(lane0["metrics"]["deleted_at"], 4);
  // Parsing the reply and dumping it again must give the same bytes, so key order, escaping and
  // spacing all agree with the general JSON writer.
  EXPECT_EQ(dump_json(j), text);
}

}  // namespace
}  // namespace kelvoran
