// The reconciliation scan over real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "analysis/ingest/reconciliation.hpp"
#include "core/clock.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"
#include "ingest_fixture.hpp"
#include "store/object_store.hpp"
#include "support/unprivileged.hpp"

namespace kelvoran::testing {
namespace {

namespace fs = std::filesystem;

class ReconciliationTest : public ::testing::Test {
 protected:
  IngestFixture fx;
  WatchedProject project = fx.add_project("art");

  // A failed scan fails the test and yields an empty result, so the checks after it compare zeros
  // instead of dereferencing an error.
  ScanResult scan(const std::atomic<bool>* stop = nullptr) {
    auto r = reconcile_project(*fx.recorder, project, stop);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? std::move(*r) : ScanResult{};
  }
  // Keeps one event for each path: a later event at the same path replaces the earlier one, so the
  // map can be smaller than the list.
  std::map<std::string, EventType> by_path(const Events& events) {
    std::map<std::string, EventType> out;
    for (const auto& e : events) out[e.path] = e.event_type;
    return out;
  }
};

// The counts are passed on by position and must keep the order of ScanSummary's fields. Comparing
// the texts makes a failure show both whole summaries instead of one number.
void expect_summary(const ScanSummary& s, uint64_t seen, uint64_t created, uint64_t modified, uint64_t deleted,
                    uint64_t unchanged, uint64_t skipped) {
  EXPECT_EQ(scan_summary_text(s), scan_summary_text(ScanSummary{seen, created, modified, deleted, unchanged, skipped}));
}

TEST_F(ReconciliationTest, FirstScanRecordsEverythingDatedAtModificationTime) {
  fx.write(project, "a.png", "a");
  fx.write(project, "deep/er/b.png", "b");
  // Only this file gets a known time, so only its event's timestamp is checked below. The other
  // keeps the time at which it was written.
  IngestFixture::set_mtime(fx.path_of(project, "a.png"), 1650000000000);
  const ScanResult r = scan();
  expect_summary(r.summary, 2, 2, 0, 0, 0, 0);
  ASSERT_EQ(r.events.size(), 2u);
  for (const auto& e : r.events) {
    EXPECT_EQ(e.event_type, EventType::CREATE);
    EXPECT_EQ(e.evidence, EventEvidence::SCAN);
    if (e.path == "a.png") {
      EXPECT_EQ(e.timestamp, 1650000000000);
    }
  }
  EXPECT_TRUE(fx.last_scan_at(project).has_value());
}

TEST_F(ReconciliationTest, OfflineChangesAreFoundAndASecondScanChangesNothing) {
  fx.write(project, "edited.png", "before");
  fx.write(project, "kept.png", "same");
  fx.write(project, "removed.png", "bye");
  fx.write(project, "old/moved.png", "travelling");
  scan();
  // Kept to show below that the file at the new path does not continue this record.
  const std::string moved_id = fx.file_at(project, "old/moved.png").id;

  // While the program was closed:
  const int64_t edited_at = unix_millis();  // after the first scan saw it
  fx.write(project, "edited.png", "after, longer");
  IngestFixture::set_mtime(fx.path_of(project, "edited.png"), edited_at);
  fs::remove(fx.path_of(project, "removed.png"));
  fs::create_directories(project.root + "/new");
  fs::rename(fx.path_of(project, "old/moved.png"), fx.path_of(project, "new/moved.png"));
  fx.write(project, "added.png", "fresh");

  const int64_t before = unix_millis();
  const ScanResult r = scan();
  // Seen are edited, kept, added and new/moved. Created are added and new/moved, modified is
  // edited, deleted are removed and old/moved, and unchanged is kept.
  expect_summary(r.summary, 4, 2, 1, 2, 1, 0);
  const auto kinds = by_path(r.events);
  EXPECT_EQ(kinds.at("edited.png"), EventType::MODIFY);
  EXPECT_EQ(kinds.at("added.png"), EventType::CREATE);
  EXPECT_EQ(kinds.at("new/moved.png"), EventType::CREATE);
  EXPECT_EQ(kinds.at("removed.png"), EventType::DELETE);
  EXPECT_EQ(kinds.at("old/moved.png"), EventType::DELETE);
  for (const auto& e : r.events) {
    EXPECT_EQ(e.evidence, EventEvidence::SCAN);
    if (e.path == "edited.png") {
      // The modification time is not earlier than the record's last sighting, so the event can
      // carry it as it is. The next test has the opposite case.
      EXPECT_EQ(e.timestamp, edited_at);
    }
    if (e.event_type == EventType::DELETE) {
      // A file that is gone has no modification time to read, so its deletion is dated no earlier
      // than the scan that missed it.
      EXPECT_GE(e.timestamp, before);
    }
  }
  // Deletions come last, after every recording of the walk.
  EXPECT_EQ(r.events.back().event_type, EventType::DELETE);
  // A move made while nobody watched is recorded as a deletion and a creation, so the new path has
  // a file record of its own.
  EXPECT_NE(fx.file_at(project, "new/moved.png").id, moved_id);
  // The scan wrote its deletions before it returned; none is left waiting for a later run.
  EXPECT_EQ(fx.recorder->departures().pending(), 0u);

  const int64_t events_before = fx.count("SELECT COUNT(*) FROM events");
  const ScanResult again = scan();
  expect_summary(again.summary, 4, 0, 0, 0, 4, 0);
  EXPECT_TRUE(again.events.empty());
  // Counting the table as well catches an event that was written but not returned.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events"), events_before);
}

TEST_F(ReconciliationTest, VersionWithAnOlderModificationTimeIsDatedAfterWhatCameBefore) {
  fx.write(project, "a.png", "current");
  scan();
  const FileRecord seen = fx.file_at(project, "a.png");
  // Put back with a modification time from long ago (a copy that keeps times).
  fx.write(project, "a.png", "from an old backup");
  IngestFixture::set_mtime(fx.path_of(project, "a.png"), 1500000000000);
  const ScanResult r = scan();
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].event_type, EventType::MODIFY);
  // The event is moved up to the last sighting at the earliest, so the file's history does not run
  // backwards, while the snapshot checked below keeps the file's own old time in captured_at.
  EXPECT_GE(r.events[0].timestamp, seen.last_seen_at);
  const auto snaps = fx.snapshots_of(seen.id);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1].captured_at, 1500000000000);
  // The newest version still has the file's size and time, so the adjusted event date does not
  // make the next scan record it again.
  EXPECT_TRUE(scan().events.empty());
}

TEST_F(ReconciliationTest, UnchangedFilesAreMarkedSeen) {
  fx.write(project, "a.png", "a");
  scan();
  {
    // The inner block releases the database lock before the scan needs it.
    auto lock = lock_database(*fx.db);
    // A value this old makes the new mark visible even if both scans run within the same
    // millisecond.
    ASSERT_TRUE(lock.execute("UPDATE files SET last_seen_at = 5"));
  }
  const ScanResult r = scan();
  expect_summary(r.summary, 1, 0, 0, 0, 1, 0);
  EXPECT_GT(fx.file_at(project, "a.png").last_seen_at, 5);
}

// The record's view is read in two halves of the files' rowids at once: files at both ends, and
// the one in the middle, must each be judged by their own newest version.
TEST_F(ReconciliationTest, FilesAcrossTheWholeRecordAreJudgedByTheirNewestVersion) {
  const std::vector<std::string> names{"f0.png", "f1.png", "f2.png", "f3.png", "f4.png", "f5.png", "f6.png"};
  // The prefix decides the size: "first f0.png" and "third f0.png" both have 12 bytes, "second,
  // longer f0.png" has 21. Together with the time this makes the third content look like the first
  // one to a check of size and time alone.
  auto write_all = [&](const std::vector<std::string>& which, const std::string& prefix, int64_t mtime) {
    for (const auto& name : which) {
      fx.write(project, name, prefix + name);
      IngestFixture::set_mtime(fx.path_of(project, name), mtime);
    }
  };
  write_all(names, "first ", 1600000000000);
  scan();
  write_all(names, "second, longer ", 1600000100000);
  // All seven differ from their first version in both size and time, so each file now has two
  // versions.
  expect_summary(scan().summary, 7, 0, 7, 0, 0, 0);
  // Changed offline to the size and time of the oldest version: the first, the middle and the
  // last recorded file. Matched against any version but the newest, they would pass as unchanged.
  write_all({"f0.png", "f3.png", "f6.png"}, "third ", 1600000000000);
  const ScanResult r = scan();
  // The three rewritten files differ from their newest version; the other four still match their
  // second one.
  expect_summary(r.summary, 7, 0, 3, 0, 4, 0);
  const auto kinds = by_path(r.events);
  ASSERT_EQ(kinds.size(), 3u);
  for (const char* name : {"f0.png", "f3.png", "f6.png"}) EXPECT_EQ(kinds.at(name), EventType::MODIFY);
  // The newest version is now the third for three files and the second for the other four, and
  // every file matches its own.
  expect_summary(scan().summary, 7, 0, 0, 0, 7, 0);
}

TEST_F(ReconciliationTest, ScanMakesDeparturesQueuedByTheWatcherDue) {
  fx.write(project, "a.png", "a");
  scan();
  const FileRecord f = fx.file_at(project, "a.png");
  // Stands in for the watcher, which does not run here. The file still exists at this point; it is
  // removed before the scan looks.
  ASSERT_TRUE(enqueue_departure(*fx.recorder, project.project_id, f, EventEvidence::WATCHER));
  fs::remove(fx.path_of(project, "a.png"));
  const ScanResult r = scan();
  // Queued once by the watcher and once more by the scan; written once.
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].event_type, EventType::DELETE);
  // The entry queued first decides the evidence, although the scan also found the file missing.
  EXPECT_EQ(r.events[0].evidence, EventEvidence::WATCHER);
  EXPECT_EQ(fx.recorder->departures().pending(), 0u);
}

TEST_F(ReconciliationTest, IgnoredFoldersNamesAndLinksAreNotRecorded) {
  fx.write(project, "Node_Modules/pkg/x.png", "x");
  fx.write(project, "sub/.git/objects/ab", "x");
  fx.write(project, "sub/.hidden.png", "x");
  fx.write(project, "sub/Thumbs.db", "x");
  fx.write(project, "sub/render.png.tmp", "x");
  // Folder rules do not apply to a file's own name, so this one is recorded.
  fx.write(project, "renders/node_modules.png", "kept");
  fx.write(project, "real/file.png", "real");
  // Both links lead to content that is recorded under its real path. Following either would record
  // the same bytes under a second path.
  fs::create_symlink(fx.path_of(project, "real/file.png"), fx.path_of(project, "link.png"));
  fs::create_symlink(project.root + "/real", project.root + "/linked_folder");
  ::mkfifo(fx.path_of(project, "pipe").c_str(), 0644);
  const ScanResult r = scan();
  // Ignored names, links and the pipe leave every count alone, skipped included; only the two real
  // files are seen.
  expect_summary(r.summary, 2, 2, 0, 0, 0, 0);
  const auto kinds = by_path(r.events);
  EXPECT_TRUE(kinds.contains("renders/node_modules.png"));
  EXPECT_TRUE(kinds.contains("real/file.png"));
}

TEST_F(ReconciliationTest, NamesThatAreNotUtf8AreCountedAsSkippedNeverAsUnchanged) {
  fx.write(project, "good.txt", "kept");
  // The bytes 0xff and 0xfe never occur in UTF-8. A hex escape takes in every hex digit after it,
  // so the next character must not be one; here a dot ends it, and below a slash does.
  fx.write(project, "bad\xff.txt", "not recordable");
  fx.write(project, "dir\xfe/inner.txt", "below a folder whose name is not UTF-8");
  const ScanResult first = scan();
  // The bad file name and the badly named folder add one skip each, and neither counts as seen.
  expect_summary(first.summary, 1, 1, 0, 0, 0, 2);
  // Again: still skipped, and the recorded file is the only unchanged one.
  const ScanResult second = scan();
  expect_summary(second.summary, 1, 0, 0, 0, 1, 2);
  EXPECT_EQ(by_path(first.events).size(), 1u);
  EXPECT_TRUE(by_path(first.events).contains("good.txt"));
}

TEST_F(ReconciliationTest, RootWithAnIgnoredNameIsWalked) {
  // One name is on the ignored folder list and the other starts with a dot. The rules apply to
  // what lies below the root, not to the root itself, or such a project would record nothing.
  for (const std::string name : {"target", ".archive"}) {
    SCOPED_TRACE(name);
    const WatchedProject p = fx.add_project(name);
    fx.write(p, "inside.png", "x");
    auto r = reconcile_project(*fx.recorder, p);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->summary.created, 1u);
  }
}

// Links found during the walk are not followed, but a root that is itself a link has to be, or the
// project would look empty.
TEST_F(ReconciliationTest, RootReachedThroughALinkIsEntered) {
  fx.write(project, "a.png", "a");
  const std::string link = fs::path(project.root).parent_path().string() + "/art-link";
  fs::create_symlink(project.root, link);
  // The same project under another path: its id finds the row in the database, while the walk
  // starts at the link.
  WatchedProject via_link{project.project_id, link};
  auto r = reconcile_project(*fx.recorder, via_link);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->summary.created, 1u);
}

TEST_F(ReconciliationTest, StagingResidueOfOtherProcessesIsRemovedAfter900Seconds) {
  // The name carries this process's own id, as a copy still being written by it would.
  const std::string own = ".x.png." + std::to_string(::getpid()) + ".kelvoran.tmp";
  struct Case {
    std::string name;
    int64_t age_ms;
    bool removed;
  };
  // At 901 seconds the first is old enough to go; at 899 the second is not. The third is 5000
  // seconds old but belongs to this process. The fourth has a time in the future, so its age is
  // negative. The last has a number with a leading zero, which a printed process id never has, so
  // it is not taken for residue.
  const std::vector<Case> cases = {{".img.png.4711.kelvoran.tmp", 901000, true},
                                   {".deep.png.4712.kelvoran.tmp", 900000 - 1000, false},
                                   {own, 5000000, false},
                                   {".future.png.4714.kelvoran.tmp", -60000, false},
                                   {".a.017.kelvoran.tmp", 5000000, false}};
  const int64_t now = unix_millis();
  for (const auto& c : cases) {
    fx.write(project, "sub/" + c.name, "partial");
    IngestFixture::set_mtime(fx.path_of(project, "sub/" + c.name), now - c.age_ms);
  }
  // A folder whose name has the same ending must not disturb the scan or add to its counts.
  fs::create_directories(project.root + "/folder.png.4715.kelvoran.tmp");
  const ScanResult r = scan();
  // Residue is neither seen nor skipped, whether it is removed or stays.
  expect_summary(r.summary, 0, 0, 0, 0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fx.path_of(project, "sub/" + c.name)), !c.removed);
  }
}

// An interrupted walk cannot tell a missing file from one it has not reached. It therefore must
// not queue deletions, even for a.png, which really is gone, and must not stamp the project as
// scanned.
TEST_F(ReconciliationTest, StopFlagInterruptsTheScanWithoutDeletions) {
  fx.write(project, "a.png", "a");
  fx.write(project, "b.png", "b");
  scan();
  const auto stamped = fx.last_scan_at(project);
  fs::remove(fx.path_of(project, "a.png"));
  // Set before the scan begins, so the walk ends before it has counted a file.
  std::atomic<bool> stop{true};
  const ScanResult r = scan(&stop);
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.summary.files_seen, 0u);
  EXPECT_EQ(fx.recorder->departures().pending(), 0u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM events WHERE event_type = 'DELETE'"), 0);
  EXPECT_EQ(fx.last_scan_at(project), stamped);
}

// With the root gone, every recorded file would seem to be missing. The scan has to fail instead,
// or an unplugged or renamed folder would mark the whole project deleted.
TEST_F(ReconciliationTest, MissingRootFailsAndQueuesNothing) {
  fx.write(project, "a.png", "a");
  scan();
  const std::string moved_away = project.root + "-elsewhere";
  fs::rename(project.root, moved_away);
  auto r = reconcile_project(*fx.recorder, project);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::IoAt);
  EXPECT_EQ(fx.recorder->departures().pending(), 0u);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files WHERE status = 'DELETED'"), 0);
}

// A failed assertion returns from this helper only; the calling test runs on.
void chown_tree(const std::string& path) {
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    // lchown changes a link itself and not the file it points to, which may lie outside the tree.
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
}

// Files that cannot be looked at are not known to be gone. Root passes over folder permissions, so
// the scan under test runs in an unprivileged process, after a normal scan has recorded all three
// files.
TEST(UnreadableFolders, FilesBelowAnUnreadableFolderAreNotDeparted) {
  // The whole tree (archive, project) must belong to the unprivileged user.
  IngestFixture fx;
  const WatchedProject project = fx.add_project("art");
  fx.write(project, "top.png", "t");
  fx.write(project, "locked/inner.png", "i");
  fx.write(project, "locked/deeper/more.png", "m");
  ASSERT_TRUE(reconcile_project(*fx.recorder, project).has_value());
  // The archive and the project folder both lie under this one, so a single change of owner covers
  // them.
  const std::string base = fs::path(fx.paths.data_dir).parent_path().string();
  // Without root the tree already belongs to the user running the test.
  if (::geteuid() == 0) {
    chown_tree(base);
  }
  const std::string locked = project.root + "/locked";
  const ArchivePaths paths = fx.paths;
  // The body reports through its return value, because a gtest expectation that fails in a forked
  // process does not reach the parent.
  const bool ok = run_unprivileged([&] {
    if (::chmod(locked.c_str(), 0) != 0) return false;
    // A fresh connection: the parent's must not be used across fork.
    auto db = open_database(paths);
    if (!db) return false;
    auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    Recorder recorder(*db, store, EngineSettings{});
    // Cannot be read even by its owner now.
    if (::access((locked + "/inner.png").c_str(), R_OK) == 0) return false;
    auto r = reconcile_project(recorder, project);
    if (!r) return false;
    // The locked folder counts as one skip although two recorded files lie below it. The one
    // unchanged file is top.png.
    if (r->summary.deleted != 0 || r->summary.skipped != 1 || r->summary.unchanged != 1) return false;
    for (const auto& e : r->events) {
      if (e.event_type == EventType::DELETE) return false;
    }
    return true;
  });
  ::chmod(locked.c_str(), 0755);
  // As root a failure is a real one. For other users the folder may have stayed readable, and then
  // the test has nothing to show.
  if (::geteuid() != 0 && !ok) GTEST_SKIP() << "cannot make a folder unreadable here";
  EXPECT_TRUE(ok);
  // Asked on the parent's connection, which reads the same database the child's scan wrote to.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files WHERE status = 'DELETED'"), 0);
}

// A locked subfolder is only skipped, but a locked root leaves nothing to compare with the record,
// so the whole scan has to fail.
TEST(UnreadableFolders, UnreadableRootFailsTheScanAndQueuesNothing) {
  IngestFixture fx;
  const WatchedProject project = fx.add_project("art");
  fx.write(project, "a.png", "a");
  ASSERT_TRUE(reconcile_project(*fx.recorder, project).has_value());
  const std::string base = fs::path(fx.paths.data_dir).parent_path().string();
  // The child must own the root, since only the owner or root may change its mode.
  if (::geteuid() == 0) chown_tree(base);
  const ArchivePaths paths = fx.paths;
  const bool ok = run_unprivileged([&] {
    if (::chmod(project.root.c_str(), 0) != 0) return false;
    auto db = open_database(paths);
    if (!db) return false;
    auto store = std::make_shared<ObjectStore>(paths.objects, paths.objects + "/.tmp");
    Recorder recorder(*db, store, EngineSettings{});
    auto r = reconcile_project(recorder, project);
    // The queue is checked here because it belongs to the recorder that ran the scan, which the
    // parent does not have.
    return !r && r.error().kind == ErrorKind::IoAt && recorder.departures().pending() == 0;
  });
  ::chmod(project.root.c_str(), 0755);
  if (::geteuid() != 0 && !ok) GTEST_SKIP() << "cannot make a folder unreadable here";
  EXPECT_TRUE(ok);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM files WHERE status = 'DELETED'"), 0);
}

}  // namespace
}  // namespace kelvoran::testing
