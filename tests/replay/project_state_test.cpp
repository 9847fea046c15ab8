// The state of a project at an instant, read both ways.
#include "replay/project_state.hpp"

#include <gtest/gtest.h>

#include "replay_fixture.hpp"

namespace kelvoran {
namespace {

using testing::hash_of;

// The tests build files, snapshots and events row by row and then ask for the state at chosen
// instants. Both readings must give the same answers.
class ProjectState : public testing::ReplayTest {
 protected:
  std::string project = build.project("p");

  // An empty id stands for the fixture's project. A failed query is recorded and answered with an
  // empty list, so a test expecting no files still fails through the check in here.
  std::vector<FileAtInstant> at(int64_t t, const std::string& id = "") {
    auto l = lock();
    // cache() is null when the suite runs without a cache; the state is then read through the lock
    // alone.
    auto r = cache() ? project_state_at(l, *cache(), id.empty() ? project : id, t)
                     : project_state_at(l, id.empty() ? project : id, t);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<FileAtInstant>{};
  }
  // The order of the query is kept, so comparisons made through this helper also check the
  // sorting.
  std::vector<std::string> paths_at(int64_t t) {
    std::vector<std::string> out;
    for (const auto& e : at(t)) out.push_back(e.path);
    return out;
  }
  // A file created at `t` with its first version.
  std::pair<std::string, std::string> created(const std::string& path, int64_t t, const std::string& content) {
    // File, snapshot and event share the instant t. The snapshot is built before the event because
    // the event refers to its id, and the pair returned is the file id followed by the snapshot
    // id.
    const auto f = build.file(project, {.path = path, .created_at = t});
    const auto s = build.snapshot(f, hash_of(content), t, 10, true, "png", "image/png");
    build.event(project, f, {.type = EventType::CREATE, .at = t, .new_path = path, .snapshot_id = s});
    return {f, s};
  }
};

// An instant includes the events that happen at it: nothing at 99, the file at 100.
TEST_P(ProjectState, BeforeTheFirstEventNothingIsThere) {
  created("a.png", 100, "a");
  EXPECT_TRUE(at(99).empty());
  EXPECT_EQ(paths_at(100), (std::vector<std::string>{"a.png"}));
}

// The CREATE event at 100 is not enough, as there is no content to show yet. The snapshot at 200
// makes the file appear although no event mentions it, so versions are found by their own instant.
TEST_P(ProjectState, AFileNeedsAVersionRecordedByTheInstant) {
  const auto f = build.file(project, {.path = "late.png", .created_at = 100});
  build.event(project, f, {.type = EventType::CREATE, .at = 100, .new_path = "late.png"});
  build.snapshot(f, hash_of("late"), 200);
  EXPECT_TRUE(at(150).empty());
  EXPECT_EQ(paths_at(200), (std::vector<std::string>{"late.png"}));
}

// The version in force is the latest one recorded up to the instant: the first at 299, the second
// from 300 on. A version whose content is not stored is still listed, with stored set to false.
TEST_P(ProjectState, TheEntryCarriesTheVersionInForce) {
  const auto [f, first] = created("a.png", 100, "one");
  const auto second = build.snapshot(f, hash_of("two"), 300, 20, false, "png", "image/png");
  build.event(project, f, {.type = EventType::MODIFY, .at = 300, .new_path = "a.png", .snapshot_id = second});
  const auto before = at(299);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].snapshot_id, first);
  EXPECT_EQ(before[0].content_hash, hash_of("one"));
  EXPECT_TRUE(before[0].stored);
  const auto after = at(300);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].file_id, f);
  EXPECT_EQ(after[0].snapshot_id, second);
  EXPECT_EQ(after[0].size, 20);
  EXPECT_FALSE(after[0].stored);
  EXPECT_EQ(after[0].extension, "png");
  EXPECT_EQ(after[0].mime_type, "image/png");
  EXPECT_EQ(after[0].snapshot_created_at, 300);
}

// Events after the queried instant must have no influence. later.png keeps its old name until 900,
// although its rename is already recorded when the earlier instants are read.
TEST_P(ProjectState, DeletionAndRenameTakeEffectAtTheirInstant) {
  const auto [gone, s1] = created("gone.png", 100, "g");
  build.event(project, gone, {.type = EventType::DELETE, .at = 500, .previous_path = "gone.png", .previous_snapshot_id = s1});
  const auto [moved, s2] = created("old.png", 100, "m");
  build.event(project, moved, {.type = EventType::RENAME, .at = 500, .previous_path = "old.png", .new_path = "new.png",
                               .snapshot_id = s2});
  const auto [later, s3] = created("later.png", 100, "l");
  build.event(project, later, {.type = EventType::RENAME, .at = 900, .previous_path = "later.png", .new_path = "x.png",
                               .snapshot_id = s3});
  struct Case {
    int64_t t;
    std::vector<std::string> paths;
  };
  // At 499 all three files have their first names. At 500 gone.png disappears and old.png becomes
  // new.png in the same instant, and 899 shows no change until the last rename at 900.
  for (const auto& c : std::vector<Case>{{499, {"gone.png", "later.png", "old.png"}},
                                          {500, {"later.png", "new.png"}},
                                          {899, {"later.png", "new.png"}},
                                          {900, {"new.png", "x.png"}}}) {
    EXPECT_EQ(paths_at(c.t), c.paths) << "at " << c.t;
  }
}

// The RESTORE at 300 has a source snapshot but no snapshot of its own, which marks a copy, so the
// file stays deleted. The one at 400 carries a new snapshot_id and brings the file back with that
// version.
TEST_P(ProjectState, ACopyRestoreDoesNotReviveADeletedFileButARestoreInPlaceDoes) {
  const auto [f, s1] = created("a.png", 100, "a");
  build.event(project, f, {.type = EventType::DELETE, .at = 200, .previous_path = "a.png", .previous_snapshot_id = s1});
  build.event(project, f, {.type = EventType::RESTORE, .at = 300, .new_path = "a (restored).png", .source_snapshot_id = s1,
                           .evidence = EventEvidence::RESTORE});
  EXPECT_TRUE(at(300).empty());
  EXPECT_TRUE(at(350).empty());
  const auto s2 = build.snapshot(f, hash_of("a"), 400);
  build.event(project, f, {.type = EventType::RESTORE, .at = 400, .new_path = "a.png", .snapshot_id = s2,
                           .source_snapshot_id = s1, .evidence = EventEvidence::RESTORE});
  const auto back = at(400);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].snapshot_id, s2);
}

// All rows here share the instant 100, so row order decides. The DELETE written after the CREATE
// hides the file.
TEST_P(ProjectState, TiesAtOneInstantGoToTheLaterRow) {
  const auto f = build.file(project, {.path = "t.png", .created_at = 100});
  const auto s1 = build.snapshot(f, hash_of("1"), 100);
  const auto s2 = build.snapshot(f, hash_of("2"), 100);
  build.event(project, f, {.type = EventType::CREATE, .at = 100, .new_path = "t.png", .snapshot_id = s1});
  build.event(project, f, {.type = EventType::DELETE, .at = 100, .previous_path = "t.png"});
  EXPECT_TRUE(at(100).empty());
  // A later CREATE at the same instant brings the file back, and s2 wins over s1 as the later
  // snapshot row. This row is written after a query has run, so the cached reading must take in
  // the change too.
  build.event(project, f, {.type = EventType::CREATE, .at = 100, .new_path = "t.png", .snapshot_id = s2});
  const auto state = at(100);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].snapshot_id, s2);
}

// The second rename names no new path. From 300 on the file goes back to orig.png, the original
// path, and not to b.png, which that rename gives as the previous one.
TEST_P(ProjectState, ARenameWithoutANewPathFallsBackToTheOriginalPath) {
  const auto [f, s] = created("orig.png", 100, "o");
  build.event(project, f, {.type = EventType::RENAME, .at = 200, .previous_path = "orig.png", .new_path = "b.png"});
  build.event(project, f, {.type = EventType::RENAME, .at = 300, .previous_path = "b.png"});
  EXPECT_EQ(paths_at(250), (std::vector<std::string>{"b.png"}));
  EXPECT_EQ(paths_at(300), (std::vector<std::string>{"orig.png"}));
}

// Ordering by plain bytes would give A.png, B2.png, a2.png, b.png. With ASCII case ignored, the
// character after the letter decides, and the dot sorts before 2.
TEST_P(ProjectState, PathsAreOrderedWithoutRegardToAsciiCase) {
  created("b.png", 100, "1");
  created("A.png", 100, "2");
  created("a2.png", 100, "3");
  created("B2.png", 100, "4");
  EXPECT_EQ(paths_at(100), (std::vector<std::string>{"A.png", "a2.png", "b.png", "B2.png"}));
}

// An unknown id is a successful query with no entries, not an error. The instant 1000 lies after
// the creation of a.png, so the empty list is due to the id and not to the time.
TEST_P(ProjectState, AnUnknownProjectHasNoFiles) {
  created("a.png", 100, "a");
  EXPECT_TRUE(at(1000, "prj_unknown").empty());
}

TEST_P(ProjectState, EntriesAreWrittenWithTheirKeysInOrder) {
  created("a.png", 100, "a");
  const Json j = serialize_files_at_instant(at(100));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file_id", "path", "snapshot_id", "content_hash", "size", "extension",
                                            "mime_type", "stored", "snapshot_created_at"}));
}

// googletest runs TEST_P cases just for suites that are instantiated with parameters, so the
// fixture needs this line at namespace scope.
KV_REPLAY_SUITE(ProjectState);

}  // namespace
}  // namespace kelvoran
