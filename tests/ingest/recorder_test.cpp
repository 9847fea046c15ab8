// Recording a settled file: which identity a content belongs to, what is stored and written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "analysis/ingest/activity_batch.hpp"
#include "analysis/ingest/recorder.hpp"
#include "core/clock.hpp"
#include "database/records.hpp"
#include "ingest_fixture.hpp"
#include "store/object_store.hpp"
#include "support/answer_within.hpp"
#include "support/file_swaps.hpp"

namespace kelvoran::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Tests here write real files below the project's root, record them, then compare the returned
// events with the database rows and the store. Two times are in play: fx.clock is moved by hand
// and rules the rename window and the own-write markers, while event timestamps are checked
// against unix_millis(), so advancing the one does not shift the other.
class RecorderTest : public ::testing::Test {
 protected:
  IngestFixture fx;
  WatchedProject project = fx.add_project("art");

  // An error fails the test but does not end it. The caller then gets an empty list, so a test
  // that expects no events still fails when recording broke.
  Events record(const std::string& key, bool from_scan = false) {
    auto r = record_change(*fx.recorder, project, key, from_scan);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? *r : Events{};
  }
  // The row is fetched while the key is still live, because the departure carries the identity and
  // not just the path. A failed ASSERT leaves only this helper: the calling test runs on with the
  // file still on disk.
  void depart(const std::string& key, const WatchedProject& p) {
    const FileRecord f = fx.file_at(p, key);
    ASSERT_TRUE(enqueue_departure(*fx.recorder, p.project_id, f, EventEvidence::WATCHER).has_value());
    std::filesystem::remove(fx.path_of(p, key));
  }
  // Moving the clock by the whole correlation window makes everything queued so far due, so
  // whatever produces no DELETE here was paired or dropped, not merely early.
  Events flush_departures(const WatchedProject& p) {
    fx.clock.advance(fx.recorder->settings().rename_correlation);
    auto r = write_departures(*fx.recorder, p);
    EXPECT_TRUE(r.has_value());
    return r ? *r : Events{};
  }
};

TEST_F(RecorderTest, NewFileIsCreatedStoredAndOfferedToTheIndex) {
  fx.write(project, "shots/a.PNG", "first");
  // Taken before the recording, so it is a lower bound for the event's timestamp.
  const int64_t before = unix_millis();
  const Events events = record("shots/a.PNG");
  ASSERT_EQ(events.size(), 1u);
  const HistoryEvent& e = events[0];
  EXPECT_EQ(e.event_type, EventType::CREATE);
  EXPECT_EQ(e.evidence, EventEvidence::WATCHER);
  EXPECT_EQ(e.new_path, "shots/a.PNG");
  EXPECT_FALSE(e.previous_snapshot_id);
  EXPECT_GE(e.timestamp, before);

  const FileRecord f = fx.file_at(project, "shots/a.PNG");
  EXPECT_EQ(f.original_path, "shots/a.PNG");
  // The extension is lower-cased while the path keeps its case: "shots/a.PNG" gives "png".
  EXPECT_EQ(f.extension, "png");
  const auto snaps = fx.snapshots_of(f.id);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(snaps[0].stored);
  EXPECT_EQ(snaps[0].mime_type, "image/png");
  EXPECT_EQ(snaps[0].content_hash, sha256_hex("first"));
  EXPECT_EQ(*read_object(fx.store->root(), snaps[0].content_hash), "first");
  // The index is offered the content's hash, not its path, and once for this one version.
  EXPECT_EQ(fx.indexed, std::vector<std::string>{sha256_hex("first")});
  // One snapshot refers to the object, so its count is 1. A second snapshot of the same content
  // would raise it without adding a row.
  EXPECT_EQ(fx.count("SELECT ref_count FROM objects"), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_TRUE(std::filesystem::is_empty(fx.store->staging()));
}

TEST_F(RecorderTest, IdenticalResaveRecordsNothingAndModifyPointsAtThePreviousVersion) {
  fx.write(project, "a.png", "one");
  const auto created = record("a.png");
  ASSERT_EQ(created.size(), 1u);
  // Same bytes, a new modification time: hashed, found unchanged.
  IngestFixture::set_mtime(fx.path_of(project, "a.png"), unix_millis() - 60000);
  EXPECT_TRUE(record("a.png").empty());
  // "one" and "two" are both 3 bytes long, so the size cannot give the change away: the
  // modification time has to make the recorder hash the file again.
  fx.write(project, "a.png", "two");
  const auto modified = record("a.png");
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(modified[0].event_type, EventType::MODIFY);
  EXPECT_EQ(modified[0].previous_snapshot_id, created[0].snapshot_id);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 2);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), 2);
}

TEST_F(RecorderTest, SameSizeAndModificationTimeIsNotEvenRead) {
  fx.write(project, "a.png", "aaaa");
  IngestFixture::set_mtime(fx.path_of(project, "a.png"), 1700000000123);
  ASSERT_EQ(record("a.png").size(), 1u);
  // Other bytes, same size, same modification time: the stat rule answers unchanged.
  fx.write(project, "a.png", "bbbb");
  IngestFixture::set_mtime(fx.path_of(project, "a.png"), 1700000000123);
  EXPECT_TRUE(record("a.png").empty());
  // One millisecond more, with the size still 4, is enough for the file to be read and "bbbb" to
  // be found.
  IngestFixture::set_mtime(fx.path_of(project, "a.png"), 1700000000124);
  EXPECT_EQ(record("a.png").size(), 1u);
}

TEST_F(RecorderTest, SameContentAtTwoKeysIsStoredOnce) {
  fx.write(project, "a.png", "shared");
  fx.write(project, "b.png", "shared");
  ASSERT_EQ(record("a.png").size(), 1u);
  const auto second = record("b.png");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].deduplicated);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM objects"), 1);
  // Each key has its own identity and snapshot, and both snapshots count as holders of the single
  // object.
  EXPECT_EQ(fx.count("SELECT ref_count FROM objects"), 2);
}

TEST_F(RecorderTest, ContentIsCopiedAgainWhenItsObjectVanishedFromTheStore) {
  fx.write(project, "a.png", "bytes");
  ASSERT_EQ(record("a.png").size(), 1u);
  // The object's row stays in the database and only its file goes. Recording b.png therefore has
  // to look into the store itself: trusting the row would leave two snapshots whose bytes exist
  // nowhere.
  std::filesystem::remove(*object_path(fx.store->root(), sha256_hex("bytes")));
  fx.write(project, "b.png", "bytes");
  ASSERT_EQ(record("b.png").size(), 1u);
  EXPECT_TRUE(fx.object_present(sha256_hex("bytes")));
}

TEST_F(RecorderTest, ObjectSizeLimitIsInclusive) {
  const uint64_t limit = fx.recorder->settings().max_object_bytes;
  // 268435456 is 256 * 1024 * 1024. The cases below are built from this setting, but the query at
  // the end spells the number out, so a changed default has to stop the test here.
  ASSERT_EQ(limit, 268435456u);
  struct Case {
    std::string key;
    uint64_t size;
    bool stored;
  };
  // Size decides only whether the bytes are kept. The file one byte over the limit still gets its
  // event, its size and a snapshot with a content hash, but no object in the store and no offer to
  // the index.
  for (const Case& c : {Case{"at_limit.bin", limit, true}, Case{"over_limit.bin", limit + 1, false}}) {
    SCOPED_TRACE(c.key);
    const std::string path = fx.path_of(project, c.key);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);  // sparse: fast to make
    ::close(fd);
    // The list grows over the whole test, so it is emptied to count this case's offers alone.
    fx.indexed.clear();
    const auto events = record(c.key);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].size, static_cast<int64_t>(c.size));
    const auto snaps = fx.snapshots_of(fx.file_at(project, c.key).id);
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0].stored, c.stored);
    EXPECT_EQ(fx.object_present(snaps[0].content_hash), c.stored);
    EXPECT_EQ(fx.indexed.size(), c.stored ? 1u : 0u);
    std::filesystem::remove(path);
  }
  // The oversized content, 268435456 + 1 bytes, does have a row in objects, marked as not stored.
  EXPECT_EQ(fx.count("SELECT stored FROM objects WHERE size = 268435457"), 0);
}

TEST_F(RecorderTest, BytesThatNoLongerHashAsOfferedAreSkippedWithNothingWritten) {
  fx.write(project, "a.png", "v1");
  ASSERT_EQ(record("a.png").size(), 1u);
  fx.write(project, "a.png", "v2 changed after hashing");
  const FileRecord f = fx.file_at(project, "a.png");
  // The call claims the hash of "v2" and a size of 2 while the file holds 24 other bytes, as if it
  // had been rewritten between hashing and copying. The answer is a success without events, not an
  // error, and the snapshot of "v1" stays the only one.
  auto r = record_version(*fx.recorder, project, f, sha256_hex("v2"), 2, unix_millis(), false, false);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_FALSE(fx.object_present(sha256_hex("v2")));
  EXPECT_TRUE(std::filesystem::is_empty(fx.store->staging()));
}

// The file hashed is copied in again when its staged copy is not used; swapped meanwhile, the
// version is skipped at once and staging holds nothing (a FIFO is not waited for, a device or a
// longer file not read past one byte beyond the size hashed).
TEST_F(RecorderTest, AFileSwappedAfterItWasHashedIsSkippedAtOnce) {
  fx.write(project, "a.png", "v1");
  ASSERT_EQ(record("a.png").size(), 1u);
  const FileRecord f = fx.file_at(project, "a.png");
  for (const FileSwap swap : every_file_swap()) {
    // The swap's name is part of the content, so each round has its own hash and the check for a
    // missing object cannot be answered by an earlier round.
    const std::string hashed = std::string("v2 as hashed, then ") + file_swap_name(swap);
    fx.write(project, "a.png", hashed);
    swap_file(fx.path_of(project, "a.png"), swap);
    // The time limit turns a recorder that waits on a FIFO, or reads a device without end, into a
    // failure instead of a test run that hangs.
    auto r = answer_within(seconds(20), "record_version", [&] {
      return record_version(*fx.recorder, project, f, sha256_hex(hashed), hashed.size(), unix_millis(), false, false);
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->empty()) << file_swap_name(swap);
    EXPECT_FALSE(fx.object_present(sha256_hex(hashed)));
    EXPECT_TRUE(std::filesystem::is_empty(fx.store->staging()));
    // Whatever the swap left at this path has to go, so that the next round's write makes a new
    // regular file instead of opening a FIFO or a device.
    std::filesystem::remove(fx.path_of(project, "a.png"));
  }
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 1);
}

// A pseudo-file reports a size of 0 and yields without end: the read that stages it stops one
// byte past the object size limit, here at the first read that fails.
TEST_F(RecorderTest, AFileThatNeverEndsIsReadNoFurtherThanTheObjectSizeLimit) {
  if (::access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no pagemap to read here";
  EngineSettings settings;
  // A limit of 1048576 bytes keeps the read short. It belongs to a second recorder that shares the
  // fixture's database and store, so the fixture's own recorder keeps its settings.
  settings.max_object_bytes = 1 << 20;
  Recorder recorder(fx.db, fx.store, settings);
  std::filesystem::create_symlink("/proc/self/pagemap", fx.path_of(project, "endless.png"));
  auto r = answer_within(seconds(20), "record_change", [&] { return record_change(recorder, project, "endless.png", false); });
  ASSERT_FALSE(r.has_value());
  // Pagemap is read in entries of 8 bytes and refuses other lengths. Limit plus one is 1048577
  // bytes, which leaves a single byte after the last whole entry, and asking for it fails with
  // EINVAL, number 22. The message thus shows where the reading stopped.
  EXPECT_EQ(r.error().display(), "i/o error on " + fx.path_of(project, "endless.png") + ": Invalid argument (os error 22)");
  EXPECT_TRUE(std::filesystem::is_empty(fx.store->staging()));
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 0);
}

TEST_F(RecorderTest, KeysThatAreNotRecordable) {
  std::filesystem::create_directories(project.root + "/folder");
  fx.write(project, ".hidden.png", "x");
  fx.write(project, "node_modules/x.png", "x");
  ASSERT_EQ(::mkfifo(fx.path_of(project, "pipe.png").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", fx.path_of(project, "zero.png"));
  // Each key is turned down for its own reason: it leaves the root, is empty, is missing, is a
  // folder, is hidden, lies in an ignored folder, or leads to something that is not a regular
  // file. None of these is an error, since record() also expects success, and none may leave an
  // identity behind.
  for (const std::string key : {"../outside.png", "", "missing.png", "folder", ".hidden.png", "node_modules/x.png",
                                "pipe.png", "zero.png"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(record(key).empty());
  }
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files"), 0);
}

TEST_F(RecorderTest, LinkToAFileIsRecordedAsItsContent) {
  fx.write(project, "real.png", "target bytes");
  // Links are followed, and what they lead to decides: this one reaches a regular file and is
  // recorded, while a link to a device is not.
  std::filesystem::create_symlink(fx.path_of(project, "real.png"), fx.path_of(project, "link.png"));
  const auto events = record("link.png");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].content_hash, sha256_hex("target bytes"));
}

TEST_F(RecorderTest, TimestampRule) {
  const int64_t past = 1600000000000;
  const int64_t future = unix_millis() + 3600 * 1000;
  struct Case {
    const char* key;
    int64_t mtime;
    bool from_scan;
    bool dated_at_mtime;
  };
  // Only a scan takes the file's modification time as the event's time, and only when it is not in
  // the future. A scanned file dated an hour ahead and a watched file with an old date both get
  // the time of recording.
  for (const Case& c : {Case{"scan_past.png", past, true, true}, Case{"scan_future.png", future, true, false},
                        Case{"watch_past.png", past, false, false}}) {
    SCOPED_TRACE(c.key);
    fx.write(project, c.key, c.key);
    IngestFixture::set_mtime(fx.path_of(project, c.key), c.mtime);
    const int64_t before = unix_millis();
    const auto events = record(c.key, c.from_scan);
    const int64_t after = unix_millis();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].evidence, c.from_scan ? EventEvidence::SCAN : EventEvidence::WATCHER);
    if (c.dated_at_mtime) {
      EXPECT_EQ(events[0].timestamp, c.mtime);
    } else {
      EXPECT_GE(events[0].timestamp, before);
      EXPECT_LE(events[0].timestamp, after);
    }
    const FileRecord f = fx.file_at(project, c.key);
    if (c.dated_at_mtime) {
      EXPECT_EQ(f.created_at, events[0].timestamp);
    } else {
      // For an event dated at recording, the identity may be created slightly earlier than the
      // event's timestamp, so the two are ordered here and not compared for equality.
      EXPECT_LE(f.created_at, events[0].timestamp);
      EXPECT_GE(f.created_at, before);
    }
    // The snapshot keeps the file's own modification time in all three cases, even the future one
    // that the event's timestamp refuses.
    EXPECT_EQ(fx.snapshots_of(f.id)[0].captured_at, c.mtime);
  }
}

TEST_F(RecorderTest, MoveIsFoundByContentWhileTheDepartureWaits) {
  fx.write(project, "a.png", "moving");
  const auto created = record("a.png");
  const std::string id = fx.file_at(project, "a.png").id;
  // The departure has to be waiting before the new key is recorded. Without it the same bytes at
  // sub/b.png would be a CREATE with a new identity.
  depart("a.png", project);
  fx.write(project, "sub/b.png", "moving");
  const int64_t before = unix_millis();
  const auto events = record("sub/b.png");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, EventType::RENAME);
  EXPECT_EQ(events[0].evidence, EventEvidence::CONTENT_MATCH);
  EXPECT_EQ(events[0].previous_path, "a.png");
  EXPECT_EQ(events[0].new_path, "sub/b.png");
  // A move makes no new version: the snapshot from the creation stands on both sides of the
  // RENAME.
  EXPECT_EQ(events[0].snapshot_id, created[0].snapshot_id);
  EXPECT_EQ(events[0].previous_snapshot_id, created[0].snapshot_id);
  EXPECT_GE(events[0].timestamp, before);
  EXPECT_EQ(fx.file_at(project, "sub/b.png").id, id);
  EXPECT_EQ(fx.file_at(project, "sub/b.png").extension, "png");
  // Pairing takes the departure out of the queue, so no DELETE can follow for an identity that
  // lives on at the new key.
  EXPECT_EQ(fx.recorder->departures().pending(), 0u);
  EXPECT_TRUE(flush_departures(project).empty());
}

TEST_F(RecorderTest, OlderDepartureIsPairedFirst) {
  fx.write(project, "one.png", "same");
  fx.write(project, "two.png", "same");
  record("one.png");
  record("two.png");
  // Both departures carry the same content, so three.png could be paired with either one. The
  // order of these two calls decides it, and the one left over becomes a DELETE.
  depart("one.png", project);
  depart("two.png", project);
  fx.write(project, "three.png", "same");
  const auto events = record("three.png");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].previous_path, "one.png");
  const auto deletions = flush_departures(project);
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].previous_path, "two.png");
}

TEST_F(RecorderTest, MoveAcrossProjectsIsADeletionAndACreate) {
  const WatchedProject other = fx.add_project("other");
  fx.write(project, "a.png", "travels");
  record("a.png");
  depart("a.png", project);
  fx.write(other, "a.png", "travels");
  // Departures are matched within one project. The same bytes in another project begin a new
  // identity there, and the first project's departure waits out its window and becomes a DELETE.
  auto created = record_change(*fx.recorder, other, "a.png", false);
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(created->size(), 1u);
  EXPECT_EQ((*created)[0].event_type, EventType::CREATE);
  const auto deletions = flush_departures(project);
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].event_type, EventType::DELETE);
}

TEST_F(RecorderTest, DeparturesWaitForTheCorrelationWindowThenDelete) {
  fx.write(project, "gone.png", "bye");
  const auto created = record("gone.png");
  const int64_t departed_at = unix_millis();
  depart("gone.png", project);
  // The window is 3000 ms and its end is inclusive: at 2999 ms the departure is held back, and one
  // more millisecond makes it due.
  fx.clock.advance(milliseconds(2999));
  auto early = write_departures(*fx.recorder, project);
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->empty());
  fx.clock.advance(milliseconds(1));
  auto due = write_departures(*fx.recorder, project);
  ASSERT_TRUE(due.has_value());
  ASSERT_EQ(due->size(), 1u);
  const HistoryEvent& d = (*due)[0];
  EXPECT_EQ(d.event_type, EventType::DELETE);
  EXPECT_EQ(d.evidence, EventEvidence::WATCHER);
  EXPECT_EQ(d.previous_path, "gone.png");
  EXPECT_FALSE(d.new_path);
  EXPECT_EQ(d.previous_snapshot_id, created[0].snapshot_id);
  EXPECT_GE(d.timestamp, departed_at);
  // The 3000 ms added to the fixture's clock do not show in the timestamp: the deletion is dated
  // to the departure, not to the moment the window closed.
  EXPECT_LE(d.timestamp, departed_at + 1000);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files WHERE status = 'DELETED'"), 1);
}

TEST_F(RecorderTest, DepartureIsDroppedWhenThePathReturnsOrTheIdentityMoved) {
  fx.write(project, "back.png", "1");
  fx.write(project, "moved.png", "2");
  record("back.png");
  record("moved.png");
  const FileRecord moved = fx.file_at(project, "moved.png");
  depart("back.png", project);
  depart("moved.png", project);
  // The returned file has other bytes and is not recorded before the flush. That something exists
  // at the path again is enough to drop the departure.
  fx.write(project, "back.png", "1 again, other bytes");
  // This departure still names moved.png, but the identity now belongs to elsewhere.png, so a
  // DELETE would end a live file. The rename needs no file at the new path, and none is made here.
  ASSERT_TRUE(record_rename(*fx.recorder, project, moved.id, "moved.png", "elsewhere.png", EventEvidence::WATCHER,
                            unix_millis()));
  EXPECT_TRUE(flush_departures(project).empty());
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files WHERE status = 'DELETED'"), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events WHERE event_type = 'DELETE'"), 0);
}

TEST_F(RecorderTest, DeletedAndRecreatedWithinTheWindow) {
  fx.write(project, "a.png", "keep");
  record("a.png");
  const std::string id = fx.file_at(project, "a.png").id;
  depart("a.png", project);
  fx.write(project, "a.png", "keep");
  // Until the window closes the identity is still live at its key, so the same bytes coming back
  // are an unchanged file and not a CREATE.
  EXPECT_TRUE(record("a.png").empty());
  EXPECT_TRUE(flush_departures(project).empty());
  EXPECT_EQ(fx.file_at(project, "a.png").id, id);
  depart("a.png", project);
  fx.write(project, "a.png", "new content");
  const auto modified = record("a.png");
  ASSERT_EQ(modified.size(), 1u);
  // Other bytes within the window are a new version of the same live identity, hence MODIFY. After
  // a written deletion the same write would give a CREATE.
  EXPECT_EQ(modified[0].event_type, EventType::MODIFY);
  EXPECT_TRUE(flush_departures(project).empty());
}

// A key whose identity was deleted receives content: the identity comes back when it once held
// that content, otherwise a new identity begins.
TEST_F(RecorderTest, LineageOfADeletedIdentity) {
  struct Case {
    const char* name;
    std::string returning;
    bool same_identity;
    bool new_snapshot;
  };
  const std::vector<Case> cases = {{"its newest content", "v2", true, false},
                                   {"an older content", "v1", true, true},
                                   {"unrelated content", "other", false, true}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A key for each case keeps the identities apart, so one case's deleted history cannot be
    // taken up by the next.
    const std::string key = "lineage" + std::to_string(i) + ".png";
    // Distinct modification times, so the size-and-time rule never hides a version.
    fx.write(project, key, "v1");
    IngestFixture::set_mtime(fx.path_of(project, key), 1700000000000);
    record(key);
    fx.write(project, key, "v2");
    IngestFixture::set_mtime(fx.path_of(project, key), 1700000001000);
    const auto v2 = record(key);
    const std::string id = fx.file_at(project, key).id;
    depart(key, project);
    // The deletion must be written here. While the departure only waits, the identity is live and
    // the content below would be recorded as unchanged or as a MODIFY.
    ASSERT_EQ(flush_departures(project).size(), 1u);
    const int64_t snaps_before = fx.count("SELECT COUNT(*) FROM snapshots");

    fx.write(project, key, c.returning);
    const auto events = record(key);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, EventType::CREATE);
    const FileRecord now_live = fx.file_at(project, key);
    EXPECT_EQ(now_live.id == id, c.same_identity);
    // Going back to the newest content reuses its snapshot, while an older content gets a new one
    // although its bytes are known. Over the three cases the table goes from 2 to 2, from 4 to 5
    // and from 7 to 8 rows.
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots") - snaps_before, c.new_snapshot ? 1 : 0);
    if (c.same_identity && !c.new_snapshot) {
      EXPECT_EQ(events[0].snapshot_id, v2[0].snapshot_id);
      EXPECT_FALSE(events[0].previous_snapshot_id);
    } else if (c.same_identity) {
      // The revived identity continues its history: the new snapshot of "v1" follows "v2", the
      // last version before the deletion.
      EXPECT_EQ(events[0].previous_snapshot_id, v2[0].snapshot_id);
    } else {
      EXPECT_FALSE(events[0].previous_snapshot_id);
    }
  }
}

TEST_F(RecorderTest, RenameOntoATrackedFileDeletesTheOccupantFirst) {
  fx.write(project, "a.png", "a");
  fx.write(project, "b.png", "b");
  record("a.png");
  const auto b_created = record("b.png");
  const FileRecord a = fx.file_at(project, "a.png");
  const FileRecord b = fx.file_at(project, "b.png");
  // The file is moved on disk first and the rename is recorded afterwards, the order in which a
  // watcher learns of it. The bytes of b.png are already gone by then.
  std::filesystem::rename(fx.path_of(project, "a.png"), fx.path_of(project, "b.png"));
  const int64_t at = unix_millis();
  auto r = record_rename(*fx.recorder, project, a.id, "a.png", "b.png", EventEvidence::WATCHER, at);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 2u);
  // The occupant's DELETE comes first, so a reader who applies the events in order never has two
  // live identities at b.png. Both events carry the same time, so their order in the list is what
  // tells them apart.
  EXPECT_EQ((*r)[0].event_type, EventType::DELETE);
  EXPECT_EQ((*r)[0].file_id, b.id);
  EXPECT_EQ((*r)[0].previous_path, "b.png");
  EXPECT_EQ((*r)[0].previous_snapshot_id, b_created[0].snapshot_id);
  EXPECT_EQ((*r)[1].event_type, EventType::RENAME);
  EXPECT_EQ((*r)[1].file_id, a.id);
  for (const auto& e : *r) {
    EXPECT_EQ(e.timestamp, at);
    EXPECT_EQ(e.evidence, EventEvidence::WATCHER);
  }
  EXPECT_EQ(fx.file_at(project, "b.png").id, a.id);
  // The path now belongs to the moved identity, whose content is already known, so a later change
  // report for it adds nothing.
  EXPECT_TRUE(record("b.png").empty());
}

TEST_F(RecorderTest, RenameToTheSameKeyOrOfAnUnknownIdentityWritesNothing) {
  fx.write(project, "a.png", "a");
  record("a.png");
  const FileRecord a = fx.file_at(project, "a.png");
  auto same = record_rename(*fx.recorder, project, a.id, "a.png", "a.png", EventEvidence::WATCHER, unix_millis());
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty());
  // An identity the database does not know is answered with an empty success, like a rename to the
  // same key, so callers need no separate check.
  auto unknown =
      record_rename(*fx.recorder, project, "fil_00000000000000000000000000000000", "x.png", "y.png",
                    EventEvidence::WATCHER, unix_millis());
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), 1);
}

TEST_F(RecorderTest, OwnWriteIsAbsorbedOnceForANewKey) {
  fx.write(project, "copy.png", "restored bytes");
  register_own_write(*fx.recorder, project.project_id, "copy.png", sha256_hex("restored bytes"));
  // Absorbing the write uses up the marker and creates no identity. The next report of the same
  // untouched file therefore finds neither and records an ordinary CREATE.
  EXPECT_TRUE(record("copy.png").empty());
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files"), 0);
  const auto next = record("copy.png");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].event_type, EventType::CREATE);
}

TEST_F(RecorderTest, OwnWriteOfATrackedFileIsAbsorbedOnce) {
  fx.write(project, "a.png", "old");
  record("a.png");
  fx.write(project, "a.png", "restored");
  register_own_write(*fx.recorder, project.project_id, "a.png", sha256_hex("restored"));
  EXPECT_TRUE(record("a.png").empty());
  // The absorbed content gets no snapshot here: "old" is still the only version recorded.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), 1);
  fx.write(project, "a.png", "edited later");
  EXPECT_EQ(record("a.png").size(), 1u);
}

TEST_F(RecorderTest, OwnWriteMarkerMatchesOnlyItsProjectKeyAndContent) {
  fx.write(project, "a.png", "x");
  // Each of the three markers is wrong in exactly one part: the content, the key, the project. A
  // match on any two parts is not enough, and all three markers are still there after the
  // recording.
  register_own_write(*fx.recorder, project.project_id, "a.png", sha256_hex("other bytes"));
  register_own_write(*fx.recorder, project.project_id, "b.png", sha256_hex("x"));
  register_own_write(*fx.recorder, "prj_someone_else", "a.png", sha256_hex("x"));
  EXPECT_EQ(record("a.png").size(), 1u);
  EXPECT_EQ(fx.recorder->own_writes().size(), 3u);
}

TEST_F(RecorderTest, OwnWriteMarkerExpiresAtTwentySeconds) {
  fx.write(project, "a.png", "r");
  const std::string hash = sha256_hex("r");
  register_own_write(*fx.recorder, project.project_id, "a.png", hash);
  // A marker aged 19999 ms still matches. The one registered below is aged by the full 20000 ms
  // and no longer does.
  fx.clock.advance(seconds(20) - milliseconds(1));
  EXPECT_TRUE(consume_own_write(*fx.recorder, project.project_id, "a.png", hash));

  register_own_write(*fx.recorder, project.project_id, "a.png", hash);
  fx.clock.advance(seconds(20));
  EXPECT_EQ(record("a.png").size(), 1u);
  // The expired marker is removed as well as ignored, so markers whose write is never reported do
  // not pile up.
  EXPECT_EQ(fx.recorder->own_writes().size(), 0u);
}

// The watcher and a rescan may record the same new files at the same moment: each file still
// gains one identity and one first version.
TEST_F(RecorderTest, ConcurrentRecordingsOfOneKeyRecordItOnce) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    // The letters repeat after 26 files, so files 0 and 26 both begin with 4096 times "a". The
    // number at the end keeps their contents different, and no file can pass for a copy of
    // another.
    fx.write(project, "f" + std::to_string(i) + ".png", std::string(4096, 'a' + i % 26) + std::to_string(i));
  }
  std::atomic<int> failures{0};
  auto recorder_thread = [&](bool from_scan) {
    for (int i = 0; i < kFiles; ++i) {
      // Only errors count as failures. The thread that comes second to a file is expected to get
      // an empty success, and the row counts below show that nothing was recorded twice or lost.
      if (!record_change(*fx.recorder, project, "f" + std::to_string(i) + ".png", from_scan)) ++failures;
    }
  };
  std::thread a(recorder_thread, false);
  std::thread b(recorder_thread, true);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files"), kFiles);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM snapshots"), kFiles);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events WHERE event_type = 'CREATE'"), kFiles);
}

TEST_F(RecorderTest, ActivityBatchJson) {
  fx.write(project, "a.png", "x");
  const ActivityBatch batch{project.project_id, record("a.png")};
  const Json json = activity_batch_json(batch);
  ASSERT_EQ(json.size(), 2u);
  // The project's id comes before the events, which an object sorted by name would put first, so
  // the order of writing is kept.
  EXPECT_EQ(json.begin().key(), "project_id");
  EXPECT_EQ(json["project_id"], project.project_id);
  ASSERT_EQ(json["events"].size(), 1u);
  EXPECT_EQ(json["events"][0]["event_type"], "CREATE");
  // A created file's new path appears in the JSON simply as "path".
  EXPECT_EQ(json["events"][0]["path"], "a.png");
}

}  // namespace
}  // namespace kelvoran::testing
