/*
 * Checks the listing of the places where a content hash was recorded: the path each one reports,
 * the order and the cap, the project filter and the JSON form. The fixture's helpers write rows
 * with chosen times, each taking the database lock for its own call, and list() reads them back
 * the same way. A rename event and the file's current path are written by separate helpers, so a
 * test that needs both must call both. The one fixture test that holds the lock itself passes it
 * straight to list_content_occurrences.
 */
#include "database/occurrences.hpp"

#include <gtest/gtest.h>

#include "database/record_access.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

const std::string kHash(64, 'c');
const std::string kOther(64, 'd');

class OccurrencesTest : public ::testing::Test {
 protected:
  testing::TestArchive archive;
  // Must stay below archive, because members are initialised in declaration order and this one
  // calls into it.
  std::string project = archive.add_project("Paintings", "/p");

  // Gives captured_at and created_at the same time, so these tests do not tell the two apart. It
  // reports with EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string snapshot(const std::string& file, int64_t at, const std::string& hash = kHash, bool stored = true) {
    auto lock = lock_database(archive.db());
    auto s = insert_snapshot(lock, NewSnapshot{.file_id = file, .content_hash = hash, .size = 4,
                                               .stored = stored, .captured_at = at, .created_at = at});
    EXPECT_TRUE(s) << s.error().display();
    return s->id;
  }
  // Writes the event alone. The files row keeps its path until move_file changes it.
  void rename(const std::string& file, int64_t at, const std::string& to) {
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(insert_event(lock, NewEvent{.project_id = project, .file_id = file, .event_type = EventType::RENAME,
                                            .timestamp = at, .new_path = to}));
  }
  void move_file(const std::string& file, const std::string& to, const char* status = "ACTIVE") {
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(lock.execute("UPDATE files SET current_path = '" + to + "', status = '" + status + "' WHERE id = '" +
                             file + "'"));
  }
  // Leaving projects out gives nullopt, which means no filter. An empty vector is a different
  // request and matches nothing.
  OccurrenceList list(const std::string& hash, const std::optional<std::vector<std::string>>& projects = {}) {
    auto lock = lock_database(archive.db());
    auto listed = list_content_occurrences(lock, hash, projects);
    EXPECT_TRUE(listed) << listed.error().display();
    return listed.value_or(OccurrenceList{});
  }
};

TEST_F(OccurrencesTest, ShowsThePathTheFileHadWhenTheVersionWasRecorded) {
  const std::string file = archive.add_file(project, "first.png");
  const std::string early = snapshot(file, 100);
  // These events carry no previous path, so the first.png expected for the early snapshot cannot
  // have been read from a rename.
  rename(file, 200, "second.png");
  const std::string tie = snapshot(file, 300);
  rename(file, 300, "third.png");   // same millisecond as the snapshot: counts as before it
  rename(file, 300, "fourth.png");  // same millisecond again: the later row wins
  rename(file, 400, "fifth.png");
  // Sets the current path to agree with the last rename, as the events have not touched the files
  // row.
  move_file(file, "fifth.png");

  const OccurrenceList listed = list(kHash);
  EXPECT_EQ(listed.total, 2);
  ASSERT_EQ(listed.occurrences.size(), 2u);
  const Occurrence& first = listed.occurrences[0];
  EXPECT_EQ(first.snapshot_id, early);
  EXPECT_EQ(first.project_id, project);
  EXPECT_EQ(first.project_name, "Paintings");
  EXPECT_EQ(first.file_id, file);
  EXPECT_EQ(first.path_at_the_time, "first.png") << "no rename before it: the original path";
  EXPECT_EQ(first.current_path, "fifth.png");
  EXPECT_EQ(first.recorded_at, 100);
  EXPECT_EQ(first.size, 4);
  EXPECT_TRUE(first.content_retained);
  EXPECT_FALSE(first.file_deleted);
  // At time 300 the renames that count are second (200), third and fourth (both 300). The one to
  // fifth.png at 400 is too late, so the last row at 300 gives the path.
  EXPECT_EQ(listed.occurrences[1].snapshot_id, tie);
  EXPECT_EQ(listed.occurrences[1].path_at_the_time, "fourth.png");
}

TEST_F(OccurrencesTest, ListsTheOldestFortyAndCountsThemAll) {
  const std::string file = archive.add_file(project, "many.png");
  std::vector<std::string> ids;
  // Integer division puts i = 0 to 4 at 1000, 5 to 9 at 1001 and so on up to 1010. The last one
  // listed, i = 39, is at 1007.
  for (int i = 0; i < 55; ++i) ids.push_back(snapshot(file, 1000 + i / 5));  // ties in time, five by five
  const OccurrenceList listed = list(kHash);
  EXPECT_EQ(listed.total, 55);
  ASSERT_EQ(listed.occurrences.size(), 40u);
  // Time alone leaves groups of five in doubt, so matching ids in order proves that ties follow
  // insertion order.
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(listed.occurrences[i].snapshot_id, ids[i]) << i;
}

TEST_F(OccurrencesTest, ReportsDeletedFilesAndVersionsWithoutBytes) {
  const std::string file = archive.add_file(project, "gone.png");
  snapshot(file, 5, kHash, /*stored=*/false);
  // Keeps the path and changes just the status. A deleted file's occurrence must still be listed,
  // with the flag set.
  move_file(file, "gone.png", "DELETED");
  const OccurrenceList listed = list(kHash);
  ASSERT_EQ(listed.occurrences.size(), 1u);
  EXPECT_TRUE(listed.occurrences[0].file_deleted);
  EXPECT_FALSE(listed.occurrences[0].content_retained);
}

TEST_F(OccurrencesTest, NarrowsToTheProjectsNamed) {
  const std::string other = archive.add_project("Sketches", "/s");
  const std::string third = archive.add_project("Empty", "/e");
  snapshot(archive.add_file(project, "a.png"), 1);
  snapshot(archive.add_file(other, "b.png"), 2);
  snapshot(archive.add_file(other, "c.png"), 3);
  // Has the other hash, so the unfiltered total below is 3 and not 4.
  snapshot(archive.add_file(other, "d.png"), 4, kOther);

  EXPECT_EQ(list(kHash).total, 3);
  const OccurrenceList sketches = list(kHash, std::vector<std::string>{other});
  EXPECT_EQ(sketches.total, 2);
  ASSERT_EQ(sketches.occurrences.size(), 2u);
  EXPECT_EQ(sketches.occurrences[0].project_name, "Sketches");
  // The project without files adds nothing and causes no error, and the order of the names does
  // not matter to the counts.
  const OccurrenceList both = list(kHash, std::vector<std::string>{third, other, project});
  EXPECT_EQ(both.total, 3);
  EXPECT_EQ(both.occurrences.size(), 3u);
  EXPECT_EQ(list(kHash, std::vector<std::string>{third}).total, 0);
  EXPECT_EQ(list(kHash, std::vector<std::string>{}).total, 0);
  // A text that is not a hash is an ordinary miss: list() expects success, and the total is 0.
  EXPECT_EQ(list("not a hash").total, 0);
  EXPECT_TRUE(list(std::string(64, 'e')).occurrences.empty());
}

TEST_F(OccurrencesTest, EmptyProjectListRunsNoQuery) {
  // Without the snapshots table any query would fail.
  auto lock = lock_database(archive.db());
  ASSERT_TRUE(lock.execute("ALTER TABLE snapshots RENAME TO snapshots_elsewhere"));
  auto listed = list_content_occurrences(lock, kHash, std::vector<std::string>{});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->total, 0);
  // The counter-check: with no filter the same call does reach the renamed table, so the success
  // above can only mean that no query ran.
  EXPECT_FALSE(list_content_occurrences(lock, kHash, std::nullopt)) << "the query itself fails";
}

TEST(OccurrenceJson, KeysComeInTheirFixedOrder) {
  // Filled by position, so the values follow the order of the struct's fields. The two paths,
  // flags and numbers differ, so a swapped pair would show in the text.
  const Occurrence o{"snp_1", "prj_1", "P", "fil_1", "a.png", "b.png", true, 5, 6, false};
  EXPECT_EQ(dump_json(serialize_occurrence(o)),
            R"({"snapshot_id":"snp_1","project_id":"prj_1","project_name":"P","file_id":"fil_1",)"
            R"("path_at_the_time":"a.png","current_path":"b.png","file_deleted":true,"recorded_at":5,"size":6,)"
            R"("content_retained":false})");
}

}  // namespace
}  // namespace kelvoran
