// Relationships between the files of a project, read both ways.
#include "replay/relationships.hpp"

#include <gtest/gtest.h>

#include "replay_fixture.hpp"

namespace kelvoran {
namespace {

using testing::hash_of;

// Cases write a project's rows through the builder, read them back with project_relationships and
// check what it derives: renames, shared content, creations soon after another change, and paths
// taken over from deleted files. In the mirror runs the fixture attaches the mirror before those
// rows exist, so a read has to take up what was written since. read() takes the database lock and
// leaves it in the fixture, and of() then picks one kind out of the result. A case that reads more
// than once has to call release() in between. The wording of time gaps is checked apart, without
// an archive.
TEST(DescribeGap, WordsTheGapByItsSize) {
  // Gaps are cut down, not rounded: 1999 ms is 1 second and 119,999 ms is 1 minute. Seconds run on
  // to 89,999 ms, and from 90,000 ms the unit is minutes, so no text says "90 seconds". There is
  // no larger unit: an hour reads as 60 minutes. A count of one takes the singular.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1, "1 ms"},           {999, "999 ms"},          {1000, "1 second"},      {1999, "1 second"},
      {2000, "2 seconds"},   {89'999, "89 seconds"},   {90'000, "1 minute"},    {119'999, "1 minute"},
      {120'000, "2 minutes"}, {3'600'000, "60 minutes"}};
  for (const auto& [gap, text] : cases) EXPECT_EQ(describe_gap(gap), text) << gap;
}

class Relationships : public testing::ReplayTest {
 protected:
  std::string project = build.project("p");

  ProjectRelationships read() {
    // The argument is evaluated before emplace drops the old lock, so a second read() without
    // release() would ask for the lock while this fixture still holds it.
    held_.emplace(lock_database(archive.db()));  // the views stay valid while the lock is held
    auto r = project_relationships(*held_, cache(), project);
    EXPECT_TRUE(r) << r.error().display();
    // A failed read is recorded above but does not end the test; the caller goes on with an empty
    // result.
    return r ? std::move(*r) : ProjectRelationships{};
  }
  void release() { held_.reset(); }
  // Keeps the order of r, which the callers index into. Copying a relationship does not prolong
  // the views in it, so the lock has to stay held while the copies are read.
  std::vector<Relationship> of(const ProjectRelationships& r, RelationshipKind kind) {
    std::vector<Relationship> out;
    for (const auto& x : r.relationships)
      if (x.kind == kind) out.push_back(x);
    return out;
  }
  std::string file(const std::string& path, int64_t created_at, std::optional<int64_t> last_seen = std::nullopt,
                   const std::string& status = "ACTIVE") {
    return build.file(project, {.path = path, .created_at = created_at, .last_seen_at = last_seen, .status = status});
  }
  // Also runs when a failed ASSERT leaves a case early, so the lock is given up before the archive
  // and the mirror in the base class are destroyed.
  void TearDown() override { release(); }

 private:
  // Empty until the first read(), which lets a case write its rows before the lock is taken.
  std::optional<DatabaseLock> held_;
};

TEST_P(Relationships, AnEmptyProjectHasNone) {
  const auto r = read();
  EXPECT_TRUE(r.relationships.empty());
  EXPECT_FALSE(r.truncated);
}

TEST_P(Relationships, RenamesAreGradedByTheirEvidence) {
  struct Case {
    EventEvidence evidence;
    Grade grade;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {EventEvidence::WATCHER, Grade::FACT, "The operating system reported this as a rename of one file."},
      {EventEvidence::SCAN, Grade::TEMPORAL,
       "Found by comparing the folder against the record; the moment is the file's own modification time."},
      {EventEvidence::CONTENT_MATCH, Grade::INFERRED,
       "Byte-identical content appeared here as the old path disappeared. Deterministic, but the operating system did "
       "not report a rename."},
      {EventEvidence::RESTORE, Grade::FACT, "KELVORAN performed this operation itself and verified the result."},
  };
  const auto f = file("b.png", 1);
  int64_t t = 100;
  // The four renames fall at 100 to 103 in the order of the table, so result i can be checked
  // against case i and the instant 100 + i.
  for (const auto& c : cases)
    build.event(project, f, {.type = EventType::RENAME, .at = t++, .previous_path = "a.png", .new_path = "b.png",
                             .evidence = c.evidence});
  // The row at 100 is the WATCHER case, so its expected grade and detail stay as they are in the
  // table.
  build.exec("UPDATE events SET evidence = 'SOMETHING' WHERE timestamp = 100");  // unknown text reads as WATCHER
  build.event(project, f, {.type = EventType::RENAME, .at = 200, .new_path = "b.png"});  // no previous path: none
  const auto r = read();
  const auto renames = of(r, RelationshipKind::SAME_IDENTITY);
  // Five rename events were written; the one without a previous path would make the count five
  // instead of four.
  ASSERT_EQ(renames.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(renames[i].grade, cases[i].grade);
    EXPECT_EQ(renames[i].detail, cases[i].detail);
    EXPECT_EQ(renames[i].from_file_id, f);
    EXPECT_EQ(renames[i].to_file_id, f);
    EXPECT_EQ(renames[i].from_label, "a.png");
    EXPECT_EQ(renames[i].to_label, "b.png");
    EXPECT_EQ(renames[i].at, 100 + static_cast<int64_t>(i));
  }
}

TEST_P(Relationships, TwoFilesSharingContentThreeTimesAreOnePairAtTheLaterFilesEarliestCopy) {
  const auto a = file("a.png", 1);
  const auto b = file("b.png", 1);
  // A pair runs from the smaller id to the larger, whichever file was created first, so the two
  // are put in id order here. The names bind to a temporary pair, which the const reference keeps
  // alive to the end of the test.
  const auto& [low, high] = a < b ? std::pair(a, b) : std::pair(b, a);
  // Content that only one file held makes no pair, and its earlier instant, 5, must not become the
  // pair's.
  build.snapshot(high, hash_of("other"), 5);
  build.snapshot(low, hash_of("same"), 50);
  build.snapshot(high, hash_of("same"), 20);
  build.snapshot(high, hash_of("same"), 30);
  build.snapshot(low, hash_of("same"), 60);
  build.snapshot(high, hash_of("same"), 40);
  const auto r = read();
  const auto pairs = of(r, RelationshipKind::IDENTICAL_CONTENT);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].from_file_id, low);
  EXPECT_EQ(pairs[0].to_file_id, high);
  // The shared content gives two times three matching rows but one pair. Its instant is the
  // smallest of the larger id's copies, 20, 30 and 40, even though the smaller id first held the
  // content at 50.
  EXPECT_EQ(pairs[0].at, 20);
  EXPECT_EQ(pairs[0].grade, Grade::FACT);
  EXPECT_EQ(pairs[0].detail, "These two files held byte-identical content (sha-256 " + hash_of("same").substr(0, 12) +
                                 "\u2026). Which came first is not implied.");
}

TEST_P(Relationships, IdenticalContentIsCutAtOneHundredTwentyPairs) {
  for (const int pairs : {120, 121}) {
    // Each count gets an archive of its own, so the 120 pairs of the first round do not add to the
    // second. The fixture's mirror belongs to another archive, hence the one attached below.
    testing::TestArchive fresh;
    testing::HistoryBuilder b(fresh.db());
    const auto p = b.project("pairs");
    for (int i = 0; i < pairs; ++i) {
      const auto x = b.file(p, {.path = "x" + std::to_string(i), .created_at = 1});
      const auto y = b.file(p, {.path = "y" + std::to_string(i), .created_at = 1});
      // Both copies share one instant, so the pair's time is 10 + i whichever of the two ids is
      // the larger.
      b.snapshot(x, hash_of("pair " + std::to_string(i)), 10 + i);
      b.snapshot(y, hash_of("pair " + std::to_string(i)), 10 + i);
    }
    std::shared_ptr<HistoryCache> mirror = GetParam() ? HistoryCache::attach(fresh.handle()) : nullptr;
    auto l = lock_database(fresh.db());
    const auto r = project_relationships(l, mirror.get(), p);
    ASSERT_TRUE(r);
    EXPECT_EQ(of(*r, RelationshipKind::IDENTICAL_CONTENT).size(), 120u);
    // Exactly 120 pairs fill the limit without being cut; the flag is set only when a further pair
    // had to be left out.
    EXPECT_EQ(r->truncated, pairs == 121);
    // With 121 pairs the instants run from 10 to 130, and the pair at 130 is the one dropped.
    EXPECT_EQ(r->relationships.back().at, 10 + 119);  // the earliest 120 are kept
  }
}

TEST_P(Relationships, AppearedAfterLooksBackTwoMinutes) {
  struct Case {
    int64_t gap;
    std::optional<std::string> words;
  };
  // The window includes its far end: a gap of 120,000 ms still counts and one of 120,001 ms does
  // not.
  const std::vector<Case> cases = {{120'000, "2 minutes"}, {120'001, std::nullopt}, {999, "999 ms"}, {1, "1 ms"}};
  int64_t base = 1'000'000;
  for (const auto& c : cases) {
    const auto before = file("before" + std::to_string(base), 1);
    build.event(project, before, {.type = EventType::MODIFY, .at = base});
    const auto created = file("after" + std::to_string(base), 1);
    build.event(project, created, {.type = EventType::CREATE, .at = base + c.gap});
    const auto r = read();
    const auto appeared = of(r, RelationshipKind::APPEARED_AFTER);
    // Later rounds also read the creations of earlier ones, so the match is looked up by the file
    // created in this round. The pointer leads into appeared, which lives as long as the round.
    const Relationship* found = nullptr;
    for (const auto& x : appeared)
      if (x.to_file_id == created) found = &x;
    if (!c.words) {
      EXPECT_EQ(found, nullptr) << c.gap;
    } else {
      ASSERT_NE(found, nullptr) << c.gap;
      EXPECT_EQ(found->from_file_id, before);
      EXPECT_EQ(found->at, base + c.gap);
      EXPECT_EQ(found->grade, Grade::TEMPORAL);
      EXPECT_EQ(found->detail, "Appeared " + *c.words + " after the previous change. Sequence only; no connection is claimed.");
    }
    // Has to come before the next round's read(), which takes the lock anew.
    release();
    // Ten million milliseconds lie far outside the two-minute window, so no event of one round can
    // be the previous change of the next.
    base += 10'000'000;
  }
}

TEST_P(Relationships, ACreationAfterOnlyItsOwnEventsAppearsAfterNothing) {
  const auto f = file("self.png", 1);
  // The deletion is only 1000 ms before the creation, well inside the window; it is passed over
  // because it belongs to the same file.
  build.event(project, f, {.type = EventType::DELETE, .at = 1000});
  build.event(project, f, {.type = EventType::CREATE, .at = 2000});
  EXPECT_TRUE(of(read(), RelationshipKind::APPEARED_AFTER).empty());
}

TEST_P(Relationships, APathTakenOverAfterADeletionIsReoccupied) {
  const auto dead = file("logo.png", 10, 500, "DELETED");
  // Created at 600, after the deleted file was last seen at 500, so the path was free. In the
  // second pair the live file dates from 100 and the deleted one was seen until 300: they
  // overlapped, and nothing is reported.
  const auto heir = file("logo.png", 600);
  const auto early = file("other.png", 100);
  const auto dead2 = file("other.png", 10, 300, "DELETED");  // "early" was created before it was last seen
  const auto r = read();
  const auto taken = of(r, RelationshipKind::REOCCUPIED_PATH);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].from_file_id, dead);
  EXPECT_EQ(taken[0].to_file_id, heir);
  // The relationship is dated by the new file's creation, not by when the old one was last seen.
  EXPECT_EQ(taken[0].at, 600);
  EXPECT_EQ(taken[0].detail,
            "A different file later took this name. Its content did not match anything the earlier file held, so they "
            "are kept as separate identities.");
  (void)early;
  (void)dead2;
}

// All four relationships fall at t, so time cannot order them and the order of the kinds decides.
TEST_P(Relationships, KindsAtOneInstantComeInTheirStepOrder) {
  const int64_t t = 5000;
  const auto a = file("a.png", 1);
  const auto b = file("b.png", t);  // reoccupies a deleted file's path at t
  file("b.png", 1, 10, "DELETED");
  build.event(project, a, {.type = EventType::RENAME, .at = t, .previous_path = "x.png", .new_path = "a.png"});
  build.snapshot(a, hash_of("c"), t);
  build.snapshot(b, hash_of("c"), t);
  // Gives the creation of b an earlier change in another file, 10 ms before, without which there
  // would be no APPEARED_AFTER.
  build.event(project, a, {.type = EventType::MODIFY, .at = t - 10});
  build.event(project, b, {.type = EventType::CREATE, .at = t});
  const auto r = read();
  std::vector<RelationshipKind> kinds;
  for (const auto& x : r.relationships) kinds.push_back(x.kind);
  EXPECT_EQ(kinds, (std::vector<RelationshipKind>{RelationshipKind::SAME_IDENTITY, RelationshipKind::IDENTICAL_CONTENT,
                                                  RelationshipKind::APPEARED_AFTER, RelationshipKind::REOCCUPIED_PATH}));
  const Json j = Json::parse(write_project_relationships(r));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The lists are compared in order, so a field that moves fails as surely as one that is missing.
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "relationships", "truncated"}));
  keys.clear();
  for (const auto& [k, v] : j["relationships"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "grade", "from_file_id", "to_file_id", "from_label", "to_label", "at",
                                            "detail"}));
  EXPECT_EQ(j["relationships"][3]["kind"], "REOCCUPIED_PATH");
  EXPECT_EQ(j["relationships"][1]["grade"], "FACT");
}

// Runs the TEST_P cases twice, named Mirror and Database; without an instantiation they would not
// run at all.
KV_REPLAY_SUITE(Relationships);

}  // namespace
}  // namespace kelvoran
