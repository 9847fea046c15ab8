/*
 * Checks the functions that read and write projects, files, snapshots and events, on a test
 * archive with one project. The fixture's snapshot() and event() take the lock for their own call,
 * so the tests prepare rows first and then take one lock for the reads and checks. Many loaders
 * return a result around an optional or a list, and the tests keep the two layers apart: a failed
 * call is an error, while finding nothing is often a success. Rows with equal times recur, because
 * order then has to come from insertion.
 */
#include "database/record_access.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::TestArchive;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Reduces the records to their paths, so one comparison checks both which files came back and in
// what order.
std::vector<std::string> paths_of(const std::vector<FileRecord>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.current_path);
  return out;
}

// Takes the caller's lock and so can be used while a test holds it. A failed query is reported
// here and gives -1.
int64_t query(const DatabaseLock& lock, const std::string& sql) {
  auto value = query_int(lock.connection(), sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().display();
  return value.value_or(-1);
}

class RecordAccess : public ::testing::Test {
 protected:
  TestArchive archive;
  std::string project = archive.add_project("P", "/p");

  // Uses one time for both captured_at and created_at. Without stored bytes the stored size stays
  // empty, while size is 10 either way.
  SnapshotRecord snapshot(const std::string& file, const std::string& hash, int64_t created_at, bool stored = true) {
    auto lock = lock_database(archive.db());
    auto written = insert_snapshot(lock, NewSnapshot{.file_id = file, .content_hash = hash, .size = 10,
                                                     .stored_size = stored ? std::optional<int64_t>(10) : std::nullopt,
                                                     .mime_type = "image/png", .extension = "png", .stored = stored,
                                                     .captured_at = created_at, .created_at = created_at});
    EXPECT_TRUE(written) << written.error().display();
    return *written;
  }
  std::string event(NewEvent e) {
    auto lock = lock_database(archive.db());
    auto inserted = insert_event(lock, e);
    EXPECT_TRUE(inserted) << inserted.error().display();
    return inserted->id;
  }
};

TEST_F(RecordAccess, SingleRowLoadersReportNotFoundWithTheIdAsPassed) {
  auto lock = lock_database(archive.db());
  // The id appears in the message exactly as it was given, prefix included.
  EXPECT_EQ(load_project(lock, "prj_x").error().display(), "project prj_x not found");
  EXPECT_EQ(load_file(lock, "fil_x").error().display(), "file fil_x not found");
  EXPECT_EQ(load_snapshot(lock, "snp_x").error().display(), "snapshot snp_x not found");
  auto loaded = load_project(lock, project);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "P");
  // A project that was never scanned reads as no value, not as time 0.
  EXPECT_EQ(loaded->last_scan_at, std::nullopt);
}

TEST_F(RecordAccess, InsertSnapshotWritesTheObjectRowFirstAndCountsTheReference) {
  const std::string file = archive.add_file(project, "a.png");
  // The first snapshot records the hash without bytes and the second brings them, so the one
  // object row has to be updated and not just created.
  const SnapshotRecord first = snapshot(file, kHashA, 100, /*stored=*/false);
  snapshot(file, kHashA, 200, /*stored=*/true);
  auto lock = lock_database(archive.db());
  // Two snapshots of one hash share a single object row, which counts both.
  EXPECT_EQ(query(lock, "SELECT ref_count FROM objects WHERE content_hash = '" + kHashA + "'"), 2);
  // The first writer fixed size and created_at; a later stored version raises stored to 1.
  EXPECT_EQ(query(lock, "SELECT stored FROM objects WHERE content_hash = '" + kHashA + "'"), 1);
  EXPECT_EQ(query(lock, "SELECT created_at FROM objects WHERE content_hash = '" + kHashA + "'"), 100);
  auto loaded = load_snapshot(lock, first.id);
  ASSERT_TRUE(loaded);
  // Compares the whole record, so what the insert returned must equal what a later load reads,
  // even after a second snapshot of the same content.
  EXPECT_EQ(*loaded, first);
  auto latest = latest_snapshot_of_file(lock, file);
  // The outer check is that the query worked, the inner one that a snapshot was found.
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->created_at, 200);
  // An unknown file is a success with no value here, unlike load_snapshot, which reports an error
  // for an unknown id.
  EXPECT_EQ(*latest_snapshot_of_file(lock, "fil_none"), std::nullopt);
}

TEST_F(RecordAccess, LatestSnapshotBreaksTimeTiesByInsertionOrder) {
  const std::string file = archive.add_file(project, "a.png");
  snapshot(file, kHashA, 100);
  // Same time as the first but another hash. The later insert must win.
  const SnapshotRecord second = snapshot(file, kHashB, 100);
  auto lock = lock_database(archive.db());
  EXPECT_EQ((*latest_snapshot_of_file(lock, file))->id, second.id);
}

TEST_F(RecordAccess, ListFilesUnderMatchesTheFolderByteForByte) {
  // Each key guards against a shortcut. In a LIKE pattern % and _ are wildcards, so "50%_off/"
  // would also match 50x_off/y, and LIKE ignores the case of Art. The keys artwork/x and art0/q
  // share the prefix without the slash, and '0' is the byte right after '/', which catches a range
  // that ends one too far. The plain "art" is a file, not something inside the folder.
  for (const char* key : {"50%_off/y", "50x_off/y", "50%_off", "Art/one.png", "art/x.png", "art/deep/er/z.png",
                          "artwork/x", "art", "art0/q", "art/B.png", "art/a.png"}) {
    archive.add_file(project, key);
  }
  // Under the right folder but deleted, so it must not be listed. The file in the other project
  // below must stay out too.
  archive.add_file(project, "art/gone.png", "DELETED");
  const std::string other = archive.add_project("Q", "/q");
  archive.add_file(other, "art/other.png");

  auto lock = lock_database(archive.db());
  EXPECT_EQ(paths_of(*list_files_under(lock, project, "50%_off")), (std::vector<std::string>{"50%_off/y"}));
  // Byte order puts B before a, and files in deeper folders are included.
  EXPECT_EQ(paths_of(*list_files_under(lock, project, "art")),
            (std::vector<std::string>{"art/B.png", "art/a.png", "art/deep/er/z.png", "art/x.png"}));
  EXPECT_EQ(paths_of(*list_files_under(lock, project, "Art")), (std::vector<std::string>{"Art/one.png"}));
  EXPECT_EQ(paths_of(*list_files_under(lock, project, "art/deep")), (std::vector<std::string>{"art/deep/er/z.png"}));
  EXPECT_TRUE(list_files_under(lock, project, "nothing")->empty());
}

TEST_F(RecordAccess, ListProjectFilesOrdersWithoutCaseAndFiltersByStatus) {
  archive.add_file(project, "B.png");
  archive.add_file(project, "a.png");
  archive.add_file(project, "c.png", "DELETED");
  auto lock = lock_database(archive.db());
  // Here case is ignored, so a comes before B, the reverse of the folder listing. With no status
  // given, the deleted file is listed as well.
  EXPECT_EQ(paths_of(*list_project_files(lock, project)), (std::vector<std::string>{"a.png", "B.png", "c.png"}));
  EXPECT_EQ(paths_of(*list_project_files(lock, project, FileStatus::DELETED)), (std::vector<std::string>{"c.png"}));
  EXPECT_EQ(paths_of(*list_project_files(lock, project, FileStatus::ACTIVE)),
            (std::vector<std::string>{"a.png", "B.png"}));
}

TEST_F(RecordAccess, FindsOnlyTheLiveFileAtAKey) {
  archive.add_file(project, "x.png", "DELETED");
  auto lock = lock_database(archive.db());
  // The row exists at that path but is deleted, which counts as nothing found and not as an error.
  EXPECT_EQ(*find_live_file_at_path(lock, project, "x.png"), std::nullopt);
}

TEST_F(RecordAccess, MarkFileSeenRevivesTheFileAndTouchProjectStampsNow) {
  const std::string file = archive.add_file(project, "x.png", "DELETED");
  auto lock = lock_database(archive.db());
  ASSERT_TRUE(mark_file_seen(lock, file, 4242));
  // This lookup skips deleted rows, so finding the file proves that its status changed along with
  // the time.
  auto live = find_live_file_at_path(lock, project, "x.png");
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->last_seen_at, 4242);
  EXPECT_EQ((*live)->status, FileStatus::ACTIVE);

  // Read before the call, so the comparison holds however long the update takes.
  const int64_t before = unix_millis();
  ASSERT_TRUE(touch_project(lock, project));
  EXPECT_GE(load_project(lock, project)->updated_at, before);
  // An update that matches no project still succeeds, so a caller cannot use this to learn whether
  // the project exists.
  EXPECT_TRUE(touch_project(lock, "prj_missing"));
}

TEST_F(RecordAccess, EventsComeBackInTimeOrderWithDerivedColumns) {
  const std::string file = archive.add_file(project, "now/here.png");
  const SnapshotRecord s = snapshot(file, kHashA, 50);
  // Inserted first with the latest time, so time order and insertion order differ.
  const std::string late = event({.project_id = project, .file_id = file, .event_type = EventType::DELETE,
                                  .timestamp = 300, .previous_path = "old.png", .evidence = EventEvidence::SCAN});
  const std::string early = event({.project_id = project, .file_id = file, .event_type = EventType::CREATE,
                                   .timestamp = 100, .new_path = "created.png", .snapshot_id = s.id});
  // Has no file, path or snapshot, which leaves the derived columns nothing to draw on.
  const std::string orphan = event({.project_id = project, .event_type = EventType::RENAME, .timestamp = 200});

  auto lock = lock_database(archive.db());
  EXPECT_TRUE(load_events_by_ids(lock, {})->empty());
  // Asked for out of order and with one unknown id. The unknown one is left out without an error,
  // so three of four come back, sorted by time: 100, 200, 300.
  auto events = load_events_by_ids(lock, {late, "evt_unknown", orphan, early});
  ASSERT_TRUE(events) << events.error().display();
  ASSERT_EQ(events->size(), 3u);
  const HistoryEvent& created = (*events)[0];
  EXPECT_EQ(created.id, early);
  // The event's own new path is reported, although the file row now says now/here.png.
  EXPECT_EQ(created.path, "created.png");
  // Hash and size are not part of the event as inserted. They come from the snapshot it names.
  EXPECT_EQ(created.content_hash, kHashA);
  EXPECT_EQ(created.size, 10);
  EXPECT_EQ(created.snapshot_id, s.id);
  EXPECT_FALSE(created.deduplicated);
  EXPECT_EQ((*events)[1].id, orphan);
  // With neither a path nor a file to look up, a fixed text is given, while the file id and the
  // size stay empty.
  EXPECT_EQ((*events)[1].path, "(unknown)");
  EXPECT_EQ((*events)[1].file_id, std::nullopt);
  EXPECT_EQ((*events)[1].size, std::nullopt);
  // A deletion whose file row still exists reports the file's current path.
  EXPECT_EQ((*events)[2].path, "now/here.png");
  EXPECT_EQ((*events)[2].event_type, EventType::DELETE);
  EXPECT_EQ((*events)[2].evidence, EventEvidence::SCAN);
  // The path stored with the event is still available here, although it is not the one reported as
  // path.
  EXPECT_EQ((*events)[2].previous_path, "old.png");
}

TEST_F(RecordAccess, TheLaterOfTwoIdenticalSnapshotsAtOneMillisecondIsDeduplicated) {
  const std::string a = archive.add_file(project, "a.png");
  const std::string b = archive.add_file(project, "b.png");
  // Same hash and same time for two files, so the time cannot say which came first and the
  // insertion order has to.
  const SnapshotRecord first = snapshot(a, kHashA, 777);
  const SnapshotRecord second = snapshot(b, kHashA, 777);
  const std::string e1 = event({.project_id = project, .file_id = a, .event_type = EventType::CREATE,
                                .timestamp = 777, .snapshot_id = first.id});
  const std::string e2 = event({.project_id = project, .file_id = b, .event_type = EventType::CREATE,
                                .timestamp = 777, .snapshot_id = second.id});
  auto lock = lock_database(archive.db());
  // Requested in reverse. The events tie at 777 as well, so their order also falls back to
  // insertion.
  auto events = load_events_by_ids(lock, {e2, e1});
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, e1);
  EXPECT_FALSE((*events)[0].deduplicated);
  // Only the later snapshot counts as a repeat. A check for any other snapshot with this hash at
  // or before 777 would mark both.
  EXPECT_TRUE((*events)[1].deduplicated);
}

TEST_F(RecordAccess, HandEditedTextsReadLeniently) {
  const std::string file = archive.add_file(project, "odd.png");
  const std::string id = event({.project_id = project, .file_id = file, .event_type = EventType::CREATE,
                                .timestamp = 1});
  auto lock = lock_database(archive.db());
  // Must come before the updates, as the table's checks would refuse these texts. The setting
  // belongs to the connection, so the updates run under the same lock.
  ASSERT_TRUE(lock.execute("PRAGMA ignore_check_constraints = ON"));
  ASSERT_TRUE(lock.execute("UPDATE events SET event_type = 'EXPLODE', evidence = 'GUESS' WHERE id = '" + id + "'"));
  ASSERT_TRUE(lock.execute("UPDATE files SET status = 'deleted' WHERE id = '" + file + "'"));
  auto events = load_events_by_ids(lock, {id});
  ASSERT_TRUE(events);
  // Unknown texts do not fail the load: the type falls back to MODIFY and the evidence to WATCHER.
  EXPECT_EQ((*events)[0].event_type, EventType::MODIFY);
  EXPECT_EQ((*events)[0].evidence, EventEvidence::WATCHER);
  // The match is exact in case, so lower-case 'deleted' is unknown and reads as ACTIVE.
  EXPECT_EQ(load_file(lock, file)->status, FileStatus::ACTIVE);
}

TEST_F(RecordAccess, WritersReturnTheDatabaseErrorOfAViolatedConstraint) {
  archive.add_file(project, "taken.png");
  auto lock = lock_database(archive.db());
  // No file has this id, so the insert is refused, and the failure comes back as a value with the
  // DATABASE code, not as an exception.
  auto inserted = insert_snapshot(lock, NewSnapshot{.file_id = "fil_missing", .content_hash = kHashB, .size = 1});
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().code(), ErrorCode::DATABASE);
}

}  // namespace
}  // namespace kelvoran
