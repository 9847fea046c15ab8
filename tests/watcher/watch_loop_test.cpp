// The watcher end to end: a real inotify notifier on real folders, real recording into a real
// archive. Every wait polls for the expected state with a deadline.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "analysis/ingest/departure_queue.hpp"
#include "core/clock.hpp"
#include "logging/logger.hpp"
#include "support/temp_dir.hpp"
#include "watch_fixture.hpp"
#include "watcher/watch_loop.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::EventRow;
using testing::has_event;
using testing::write_file;

// Each test gets its own archive, manager and temporary folder through the fixture member.
// wait_for waits until something is recorded and wait_quiet until nothing more is on its way. A
// test that counts events needs both, because an unwanted extra event could still follow the
// expected one.
class WatchLoopTest : public ::testing::Test {
 protected:
  // Starts watching a fresh project and waits for its initial scan to end.
  ProjectRecord watched(const std::string& name = "project") {
    ProjectRecord project = fixture.add_project(name);
    auto started = fixture.manager->start_watcher(project);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().display());
    // Once the scan is over, what a test writes next is a change for the watcher to notice and not
    // a file for the initial scan to find.
    EXPECT_TRUE(fixture.wait_recording(project.id));
    return project;
  }

  std::string root(const ProjectRecord& p) { return fixture.root_of(p); }

  // Matches the exact pair of paths: a CREATE has no from, a DELETE has no to, and a RENAME has
  // both.
  bool wait_for(const ProjectRecord& p, const std::string& type, std::optional<std::string> from,
                std::optional<std::string> to, std::chrono::milliseconds deadline = 20s) {
    return fixture.wait_for_events(
        p.id, [&](const std::vector<EventRow>& events) { return has_event(events, type, from, to); }, deadline);
  }

  // The watcher holds nothing back any more (nothing debouncing, no departure waiting).
  bool wait_quiet(const ProjectRecord& p) {
    // One deadline covers the whole loop, so a watcher that keeps finding work makes this return
    // false after about 20 s instead of hanging the test.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (fixture.manager->current_watch_status(p.id).pending_paths == 0) {
        // Seen empty twice, one wait period apart, so a change in flight has surfaced.
        std::this_thread::sleep_for(300ms);
        if (fixture.manager->current_watch_status(p.id).pending_paths == 0) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testing::WatchFixture fixture;
};

TEST_F(WatchLoopTest, ANewFileIsRecordedAndPublished) {
  ProjectRecord p = watched();
  write_file(root(p) + "/shots/a.png", "first version");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "shots/a.png"));
  const auto events = fixture.events(p.id);
  // ASSERT, since events[0] is read next. The new folder "shots" must not add an event of its own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].evidence, "WATCHER");
  // A row in the database does not mean that the activity batch is out already, so the batch is
  // waited for separately.
  ASSERT_TRUE(fixture.notifier->wait_until([&](const auto& emitted) {
    for (const auto& e : emitted) {
      if (e.name == "activity" && e.payload["project_id"] == p.id && e.payload["events"].size() == 1 &&
          e.payload["events"][0]["event_type"] == "CREATE") {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(WatchLoopTest, AFileWrittenInSeveralStepsIsRecordedOnceWhenItSettles) {
  ProjectRecord p = watched();
  const std::string path = root(p) + "/render.png";
  write_file(path, "v0");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "render.png"));
  {
    // Appends spaced well inside the stability window: the file never settles in between.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // Six appends 250 ms apart stretch the writing over about 1.5 s. If one of those gaps counted
    // as settled, the count of MODIFY events below would exceed 1.
    for (int i = 0; i < 6; ++i) {
      out << "more bytes " << i;
      out.flush();
      std::this_thread::sleep_for(250ms);
    }
  }
  ASSERT_TRUE(wait_for(p, "MODIFY", std::nullopt, "render.png"));
  // Needed before counting: the first MODIFY alone does not show that a second one is not still
  // pending.
  ASSERT_TRUE(wait_quiet(p));
  EXPECT_EQ(testing::count_type(fixture.events(p.id), "MODIFY"), 1u);
  // One snapshot for "v0" and one for the finished file; no half-written state was stored.
  EXPECT_EQ(fixture.count("SELECT COUNT(*) FROM snapshots"), 2);
}

TEST_F(WatchLoopTest, ADeletedFileBecomesADeletion) {
  ProjectRecord p = watched();
  write_file(root(p) + "/gone.png", "bytes");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "gone.png"));
  fs::remove(root(p) + "/gone.png");
  ASSERT_TRUE(wait_for(p, "DELETE", "gone.png", std::nullopt));
  EXPECT_TRUE(fixture.live_files(p.id).empty());
}

TEST_F(WatchLoopTest, AFileDeletedAndRecreatedAtOnceIsOneChangeOfTheSameFile) {
  ProjectRecord p = watched();
  write_file(root(p) + "/swap.png", "old");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "swap.png"));
  // Removed and written again with no wait in between, so the file is back before its loss is
  // recorded.
  fs::remove(root(p) + "/swap.png");
  write_file(root(p) + "/swap.png", "new and longer");
  ASSERT_TRUE(wait_for(p, "MODIFY", std::nullopt, "swap.png"));
  ASSERT_TRUE(wait_quiet(p));
  const auto events = fixture.events(p.id);
  // CREATE and MODIFY. A recorded loss would have added a DELETE between them, and the file would
  // have come back as a CREATE.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].file_id, events[1].file_id);
}

TEST_F(WatchLoopTest, ARenameInsideTheProjectKeepsTheIdentity) {
  ProjectRecord p = watched();
  // Made before the wait for a.png, which gives the watcher time to watch this folder before the
  // move. The next test leaves that time out.
  fs::create_directories(root(p) + "/sorted");
  write_file(root(p) + "/a.png", "content");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "a.png"));
  fs::rename(root(p) + "/a.png", root(p) + "/sorted/b.png");
  ASSERT_TRUE(wait_for(p, "RENAME", "a.png", "sorted/b.png"));
  ASSERT_TRUE(wait_quiet(p));
  const auto events = fixture.events(p.id);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].evidence, "WATCHER");
  // The same file_id on both rows is what keeping the identity means: the history of a.png goes on
  // under sorted/b.png.
  EXPECT_EQ(events[0].file_id, events[1].file_id);
}

// The move can reach the new folder before its watch exists: the destination half is never
// reported, and the file turns up in the listing of the new folder instead. The departure of
// the source still pairs with it by content.
TEST_F(WatchLoopTest, AMoveIntoAFolderMadeAMomentBeforeKeepsTheIdentity) {
  ProjectRecord p = watched();
  write_file(root(p) + "/a.png", "content");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "a.png"));
  fs::create_directories(root(p) + "/sorted");
  fs::rename(root(p) + "/a.png", root(p) + "/sorted/b.png");
  ASSERT_TRUE(wait_for(p, "RENAME", "a.png", "sorted/b.png"));
  ASSERT_TRUE(wait_quiet(p));
  const auto events = fixture.events(p.id);
  // CREATE and RENAME. Without the pairing there would be a DELETE of a.png and a second CREATE,
  // three rows in all.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(fixture.live_files(p.id).size(), 1u);
}

TEST_F(WatchLoopTest, AFolderRenamedInsideTheProjectRenamesEveryFileBelowIt) {
  ProjectRecord p = watched();
  write_file(root(p) + "/day1/a.png", "a");
  write_file(root(p) + "/day1/deep/b.png", "b");
  // Both files must be on record before the folder is renamed; otherwise they would just be
  // created under the new name, as in the next test.
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "day1/deep/b.png"));
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "day1/a.png"));
  // A single rename on disk, yet each file below the folder gets its own RENAME with its full old
  // and new key.
  fs::rename(root(p) + "/day1", root(p) + "/monday");
  ASSERT_TRUE(wait_for(p, "RENAME", "day1/a.png", "monday/a.png"));
  ASSERT_TRUE(wait_for(p, "RENAME", "day1/deep/b.png", "monday/deep/b.png"));
  ASSERT_TRUE(wait_quiet(p));
  EXPECT_EQ(testing::count_type(fixture.events(p.id), "DELETE"), 0u);
  // The two snapshots come from the two creations; a rename stores no content again.
  EXPECT_EQ(fixture.count("SELECT COUNT(*) FROM snapshots"), 2);
}

TEST_F(WatchLoopTest, FilesOfANewFolderRenamedBeforeTheySettledAreRecordedUnderTheNewName) {
  ProjectRecord p = watched();
  write_file(root(p) + "/Untitled Folder/a.png", "a");
  // No wait after the write, so the file has not settled yet and nothing is on record under the
  // old folder name.
  fs::rename(root(p) + "/Untitled Folder", root(p) + "/named");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "named/a.png"));
  ASSERT_TRUE(wait_quiet(p));
  // One CREATE in all: the old folder name leaves neither a creation nor a deletion behind.
  EXPECT_EQ(fixture.events(p.id).size(), 1u);
}

TEST_F(WatchLoopTest, AFileMovedOutOfTheProjectIsDeletedAndOneMovedInIsCreated) {
  ProjectRecord p = watched();
  write_file(root(p) + "/leaving.png", "leaving");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "leaving.png"));
  // The target lies in the same temporary folder but beyond the project root, so the watcher sees
  // the file leave and not where it went.
  fs::rename(root(p) + "/leaving.png", fixture.outside("leaving.png"));
  write_file(fixture.outside("arriving.png"), "arriving");
  // The reverse case: the file arrives complete through a rename, with no write inside the project
  // to announce it.
  fs::rename(fixture.outside("arriving.png"), root(p) + "/arriving.png");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "arriving.png"));
  ASSERT_TRUE(wait_for(p, "DELETE", "leaving.png", std::nullopt));
}

TEST_F(WatchLoopTest, AFolderMovedInWithFilesHasThemRecorded) {
  ProjectRecord p = watched();
  write_file(fixture.outside("import/one.png"), "1");
  write_file(fixture.outside("import/nested/two.png"), "2");
  write_file(fixture.outside("import/.hidden.png"), "hidden");
  // inotify reports the arrival of the folder itself and nothing for the files already in it, so
  // they have to be found by listing the folder and its subfolders.
  fs::rename(fixture.outside("import"), root(p) + "/import");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "import/one.png"));
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "import/nested/two.png"));
  ASSERT_TRUE(wait_quiet(p));
  // Three files moved in and two were recorded, because the dot name is ignored inside a folder
  // that arrives whole too.
  EXPECT_EQ(fixture.events(p.id).size(), 2u);
}

TEST_F(WatchLoopTest, FilesCreatedAtOnceInsideANewFolderAreRecorded) {
  ProjectRecord p = watched();
  // An inotify watch covers one directory and not those below it. These files can exist before
  // batch, a and b are watched, so they must turn up even if no event was reported for them.
  for (int i = 0; i < 5; ++i) write_file(root(p) + "/batch/a/b/file" + std::to_string(i) + ".png", std::to_string(i));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "batch/a/b/file" + std::to_string(i) + ".png"));
  }
}

TEST_F(WatchLoopTest, AnEditorsAtomicSaveIsOneModifyOfTheSameFile) {
  ProjectRecord p = watched();
  write_file(root(p) + "/poster.png", "draft");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "poster.png"));
  // Write a hidden temporary beside the target, then rename it over the target.
  write_file(root(p) + "/.poster.png.kate-swp", "final");
  // The source name is ignored, so for the record this is new content arriving at poster.png and
  // not a rename.
  fs::rename(root(p) + "/.poster.png.kate-swp", root(p) + "/poster.png");
  ASSERT_TRUE(wait_for(p, "MODIFY", std::nullopt, "poster.png"));
  ASSERT_TRUE(wait_quiet(p));
  const auto events = fixture.events(p.id);
  // CREATE and MODIFY, with no row for the temporary name.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].file_id, events[1].file_id);
  // The same with a temporary name that is not ignored: the rename pairs, the target changes.
  write_file(root(p) + "/poster.png.new", "final, again");
  fs::rename(root(p) + "/poster.png.new", root(p) + "/poster.png");
  // Waits for a count, because wait_for would be satisfied at once by the first MODIFY, which has
  // the same paths.
  ASSERT_TRUE(fixture.wait_for_events(p.id, [](const auto& e) { return testing::count_type(e, "MODIFY") == 2; }));
  ASSERT_TRUE(wait_quiet(p));
  // One CREATE and two MODIFY rows. The temporary poster.png.new was renamed before it settled and
  // leaves no row.
  EXPECT_EQ(fixture.events(p.id).size(), 3u);
  EXPECT_EQ(fixture.live_files(p.id).size(), 1u);
}

TEST_F(WatchLoopTest, RenamingToAnIgnoredNameIsARemoval) {
  ProjectRecord p = watched();
  write_file(root(p) + "/keep.png", "k");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "keep.png"));
  // The file still exists, but a name starting with a dot has no key, so for the record it is
  // gone.
  fs::rename(root(p) + "/keep.png", root(p) + "/.keep.png");
  ASSERT_TRUE(wait_for(p, "DELETE", "keep.png", std::nullopt));
}

// Names that are not UTF-8 cannot become keys. The watcher must say so, in its log and in its
// status, and record nothing under a repaired name; the valid names beside them still record.
class UnreadableNames : public WatchLoopTest {
 protected:
  // Has to match the watcher's own wording exactly, since both the log lines and the status
  // message are compared with it.
  static constexpr const char* kWarning = "skipping a file whose name is not valid UTF-8";

  void SetUp() override {
    std::filesystem::create_directories(logs_.path());
    auto guard = init_logging(logs_.path());
    ASSERT_TRUE(guard) << guard.error().display();
    // Kept in a member for the whole test, because warnings_naming flushes through it.
    logging_ = std::move(*guard);
  }

  // The watcher's warnings naming this (repaired) key.
  int warnings_naming(const std::string& shown) {
    // Flushed first, so that warnings still held by the log writer are in the files before they
    // are read.
    logging_->flush();
    int count = 0;
    for (const auto& entry : fs::directory_iterator(logs_.path())) {
      std::istringstream lines(testing::read_file(entry.path().string()));
      for (std::string line; std::getline(lines, line);) {
        // A line counts when it holds both the warning with its log target and the shown name; the
        // combined bool adds 1 or 0. Tests can thus check that a name was warned about exactly
        // once.
        count += line.find("kelvoran_lib::watcher::manager: " + std::string(kWarning)) != std::string::npos &&
                 line.find(shown) != std::string::npos;
      }
    }
    return count;
  }

  bool wait_status_naming(const ProjectRecord& p, const std::string& shown) {
    const std::string expected = std::string(kWarning) + ": " + shown;
    return fixture.notifier->wait_until([&](const std::vector<testing::EmittedEvent>& emitted) {
      for (const auto& e : emitted) {
        if (e.name == "watch-status" && e.payload["project_id"] == p.id && e.payload["message"] == expected) {
          // The first status with this message decides, and it must say RECORDING: an unreadable
          // name is reported without taking the watcher out of its normal state.
          return e.payload["state"] == "RECORDING";
        }
      }
      return false;
    });
  }

  // No event and no file row carries a repaired name.
  void expect_nothing_repaired(const ProjectRecord& p) {
    for (const EventRow& e : fixture.events(p.id)) {
      // value_or lets rows without a path pass. The streamed *e.new_path is evaluated only when
      // the check fails, and then the path is present.
      EXPECT_EQ(e.new_path.value_or("").find(kRepaired), std::string::npos) << *e.new_path;
      EXPECT_EQ(e.previous_path.value_or("").find(kRepaired), std::string::npos) << *e.previous_path;
    }
    // char(65533) is the same character as kRepaired, written for SQL. The files table is checked
    // as well, since a row there could exist without an event.
    EXPECT_EQ(fixture.count("SELECT COUNT(*) FROM files WHERE instr(current_path, char(65533)) > 0"), 0);
  }

  // U+FFFD, the Unicode replacement character, as its three UTF-8 bytes. It may appear where a
  // name is shown, but not in a stored key.
  static constexpr const char* kRepaired = "\xEF\xBF\xBD";
  testing::TempDir logs_;
  std::unique_ptr<LogWriterGuard> logging_;
};

TEST_F(UnreadableNames, AFileAndAFileInsideANewFolderAreReportedAndNotRecorded) {
  ProjectRecord p = watched();
  // The byte 0xff never occurs in valid UTF-8.
  write_file(root(p) + "/late\xff.txt", "late");
  // The literal is split because a hex escape takes every hex digit that follows: "\xe9dir" would
  // read the d as part of the number. 0xe9 opens a three-byte sequence that "di" cannot continue,
  // so the folder name is invalid, and with it the key of each file inside.
  write_file(root(p) + "/late\xe9" "dir/in2.txt", "inside");
  write_file(root(p) + "/fine.txt", "fine");
  write_file(root(p) + "/finedir/in.txt", "fine inside");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "fine.txt"));
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "finedir/in.txt"));
  EXPECT_TRUE(wait_status_naming(p, "late\xEF\xBF\xBD.txt"));
  EXPECT_TRUE(wait_status_naming(p, "late\xEF\xBF\xBD" "dir/in2.txt"));
  ASSERT_TRUE(wait_quiet(p));
  // Exactly one warning for each name, even though creating and writing a file can raise several
  // events.
  EXPECT_EQ(warnings_naming("late\xEF\xBF\xBD.txt"), 1);
  EXPECT_EQ(warnings_naming("late\xEF\xBF\xBD" "dir/in2.txt"), 1);
  // fine.txt and finedir/in.txt; the two unreadable files add neither an event nor a file row.
  EXPECT_EQ(fixture.events(p.id).size(), 2u);
  EXPECT_EQ(fixture.live_files(p.id).size(), 2u);
  expect_nothing_repaired(p);
}

TEST_F(UnreadableNames, RenamesAcrossAnUnreadableNameLeaveAndArrive) {
  ProjectRecord p = watched();
  write_file(root(p) + "/keep.png", "kept");
  write_file(root(p) + "/day/a.png", "a");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "keep.png"));
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "day/a.png"));
  // Renamed to a name that cannot be a key: the file left the record, and the user is told.
  fs::rename(root(p) + "/keep.png", root(p) + "/kept\xff.png");
  // The folder's own name becomes unreadable, which takes the key away from the file below it
  // though a.png itself is a valid name.
  fs::rename(root(p) + "/day", root(p) + "/d\xe9y");
  ASSERT_TRUE(wait_for(p, "DELETE", "keep.png", std::nullopt));
  ASSERT_TRUE(wait_for(p, "DELETE", "day/a.png", std::nullopt));
  EXPECT_TRUE(wait_status_naming(p, "kept\xEF\xBF\xBD.png"));
  // The message names the file with its whole key and not just the folder that was renamed.
  EXPECT_TRUE(wait_status_naming(p, "d\xEF\xBF\xBDy/a.png"));
  // Renamed back to valid names: they arrive like files from outside.
  fs::rename(root(p) + "/kept\xff.png", root(p) + "/back.png");
  fs::rename(root(p) + "/d\xe9y", root(p) + "/days");
  // CREATE and not RENAME: the deletions above closed the old records, so nothing links these
  // files to them.
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "back.png"));
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "days/a.png"));
  ASSERT_TRUE(wait_quiet(p));
  // back.png and days/a.png; the two deleted records no longer count as live.
  EXPECT_EQ(fixture.live_files(p.id).size(), 2u);
  expect_nothing_repaired(p);
}

TEST_F(WatchLoopTest, StartingTwiceKeepsOneWatcherThread) {
  ProjectRecord p = watched();
  auto again = fixture.manager->start_watcher(p);
  ASSERT_TRUE(again.has_value());
  // The second start answers with the state of the running watcher. A fresh one would begin at
  // Scanning.
  EXPECT_EQ(again->state, WatchState::Recording);
  EXPECT_EQ(testing::threads_named("kelvoran-watch-"), 1);
  EXPECT_EQ(fixture.manager->list_watch_statuses().size(), 1u);
  // The watcher thread carries the whole name: the prefix, the id's "prj_" and 8 hex digits.
  bool named = false;
  // There is one RECORDING status to find, from the watcher's first scan; the thread name stored
  // with it shows who emitted it.
  for (const auto& e : fixture.notifier->events()) {
    if (e.name == "watch-status" && e.payload["state"] == "RECORDING") {
      named = e.thread == "kelvoran-watch-" + p.id.substr(0, 12);
    }
  }
  EXPECT_TRUE(named);
  // The first 12 characters of the id are kept, so this one loses "89abcdef", while the shorter id
  // below stays whole.
  EXPECT_EQ(watcher_thread_name("prj_0123456789abcdef"), "kelvoran-watch-prj_01234567");
  EXPECT_EQ(watcher_thread_name("short"), "kelvoran-watch-short");
}

TEST_F(WatchLoopTest, StatusesFollowTheWatcherFromScanningToIdle) {
  ProjectRecord p = fixture.add_project("project");
  // Started by hand and not through watched(), because the reply to the start is itself checked.
  auto started = fixture.manager->start_watcher(p);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->project_id, p.id);
  ASSERT_TRUE(fixture.wait_recording(p.id));
  auto stopped = fixture.manager->stop_watcher(p.id);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->state, WatchState::Idle);
  const auto statuses = fixture.notifier->statuses_of(p.id);
  // At least SCANNING, RECORDING and IDLE. More are allowed, so the checks look at the first and
  // last and not at fixed places.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front()["state"], "SCANNING");
  EXPECT_EQ(statuses.front()["message"], "reconciling folder");
  EXPECT_EQ(statuses.back()["state"], "IDLE");
  EXPECT_TRUE(statuses.back()["message"].is_null());
  // Counted right after stop_watcher returned, so the thread must have ended by then and not
  // merely been told to.
  EXPECT_EQ(testing::threads_named("kelvoran-watch-"), 0);
  EXPECT_EQ(fixture.manager->current_watch_status(p.id).state, WatchState::Idle);
  EXPECT_TRUE(fixture.manager->list_watch_statuses().empty());
}

TEST_F(WatchLoopTest, StoppingAProjectThatIsNotWatchedAnswersAndEmitsIdle) {
  // Taken before the call, so the since of the answer must be this moment or later: the IDLE
  // status is made fresh for the call.
  const int64_t before = unix_millis();
  auto stopped = fixture.manager->stop_watcher("prj_unknown");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->state, WatchState::Idle);
  EXPECT_GE(stopped->since, before);
  EXPECT_EQ(fixture.notifier->statuses_of("prj_unknown").size(), 1u);
}

TEST_F(WatchLoopTest, AMissingRootIsRefusedAndNothingIsRegistered) {
  ProjectRecord p = fixture.add_project("never-made", /*create_folder=*/false);
  auto started = fixture.manager->start_watcher(p);
  ASSERT_FALSE(started.has_value());
  // The folder is checked as part of starting, so the caller gets the error directly and not
  // through a later status.
  EXPECT_EQ(started.error().code(), ErrorCode::IO);
  EXPECT_EQ(fixture.manager->current_watch_status(p.id).state, WatchState::Idle);
  EXPECT_TRUE(fixture.manager->list_watch_statuses().empty());
  // A refused start stays silent: no SCANNING that would need an IDLE to take it back.
  EXPECT_TRUE(fixture.notifier->events().empty());
}

TEST_F(WatchLoopTest, StopAllWatchersEndsEveryWatcherWithIdle) {
  ProjectRecord a = watched("a");
  ProjectRecord b = watched("b");
  // Both threads share the truncated name, so one count covers the two watchers.
  EXPECT_EQ(testing::threads_named("kelvoran-watch-"), 2);
  fixture.manager->stop_all_watchers();
  EXPECT_EQ(testing::threads_named("kelvoran-watch-"), 0);
  EXPECT_EQ(fixture.notifier->statuses_of(a.id).back()["state"], "IDLE");
  EXPECT_EQ(fixture.notifier->statuses_of(b.id).back()["state"], "IDLE");
}

TEST_F(WatchLoopTest, StoppingDuringALongInitialScanCutsItShortWithoutDeletions) {
  ProjectRecord p = fixture.add_project("big");
  constexpr int kFiles = 4000;
  // Written before the start, so all 4000 files are work for the initial scan and the stop has
  // something to interrupt.
  for (int i = 0; i < kFiles; ++i) write_file(root(p) + "/f" + std::to_string(i) + ".png", std::to_string(i));
  ASSERT_TRUE(fixture.manager->start_watcher(p).has_value());
  // Run on another thread so that the wait below can put a 30 s limit on the stop.
  auto stopping = std::async(std::launch::async, [&] { return fixture.manager->stop_watcher(p.id); });
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
  // Fewer rows than files proves that the stop cut the scan short and did not wait for its end.
  EXPECT_LT(fixture.count("SELECT COUNT(*) FROM files"), kFiles);
  // A file that the shortened scan did not reach must not be taken for one that has vanished.
  EXPECT_EQ(testing::count_type(fixture.events(p.id), "DELETE"), 0u);
  EXPECT_EQ(fixture.notifier->statuses_of(p.id).back()["state"], "IDLE");
}

TEST_F(WatchLoopTest, AnotherProjectsDeparturesDoNotCountAsThisProjectsPendingPaths) {
  ProjectRecord p = watched();
  // A departure of a project with no watcher here, placed in the queue that all projects share
  // through the Recorder.
  Departure stranded;
  stranded.project_id = "prj_stopped";
  stranded.file_id = "fil_x";
  stranded.key = "x.png";
  // The monotonic time comes from the Recorder itself, so it is on the clock the Recorder uses;
  // at_millis is wall clock time.
  stranded.at = fixture.recorder->monotonic_now();
  stranded.at_millis = unix_millis();
  fixture.recorder->departures().push(stranded);
  write_file(root(p) + "/a.png", "a");
  ASSERT_TRUE(wait_for(p, "CREATE", std::nullopt, "a.png"));
  ASSERT_TRUE(wait_quiet(p));
  uint64_t most = 0;
  for (const auto& s : fixture.notifier->statuses_of(p.id)) most = std::max(most, s["pending_paths"].get<uint64_t>());
  // The highest count reported is 1, for a.png while it settled. Had the stranded departure been
  // counted too, it would have reached 2.
  EXPECT_EQ(most, 1u);
  EXPECT_EQ(fixture.recorder->departures().pending(), 1u);  // still there for its own project
}

// The loop on its own, fed by hand: nothing reaches it from inotify, so only a rescan can find
// what changed on disk.
TEST_F(WatchLoopTest, LostEventsLeadToARescanThatMissesNothing) {
  ProjectRecord p = fixture.add_project("lossy");
  const std::string folder = root(p);
  // The test keeps the sending end and takes the place of the inotify notifier.
  auto [sender, receiver] = make_channel<NotifierItem>();
  WatcherContext context{p.id,
                         folder,
                         EngineSettings{},
                         fixture.recorder,
                         fixture.notifier,
                         std::make_shared<StatusCell>(),
                         std::make_shared<std::atomic<bool>>(false)};
  // The manager has no part in this test, so the first status is filled in by hand before the loop
  // starts.
  context.status->status = WatchStatus{p.id, WatchState::Scanning, unix_millis(), 0, "reconciling folder"};
  // Ends the thread on every way out of the test, including a failed ASSERT, which returns early.
  // Destroying a std::thread that is still joinable would end the process. The stop flag is set
  // before join, or join would wait for a loop that nobody has told to end.
  struct Joined {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    ~Joined() {
      stop->store(true);
      thread.join();
    }
  } loop{std::thread([&, receiver = std::move(receiver)]() mutable { run_watch_loop(context, receiver); }),
         context.stop};
  // The initial scan must be over first; otherwise it could find the files itself and the rescan
  // would be proven by nothing.
  ASSERT_TRUE(fixture.wait_recording(p.id));

  for (int i = 0; i < 50; ++i) write_file(folder + "/missed" + std::to_string(i) + ".png", std::to_string(i));
  // Carries just the flag and no path, so the loop learns that something was missed but not what.
  FsEvent lost;
  lost.lost_events = true;
  sender.send(lost);
  ASSERT_TRUE(fixture.wait_for_events(p.id, [](const auto& e) { return testing::count_type(e, "CREATE") == 50; }));
  // SCAN and not WATCHER: the files were found by looking through the folder and not from events.
  for (const auto& e : fixture.events(p.id)) EXPECT_EQ(e.evidence, "SCAN");

  ASSERT_TRUE(fixture.notifier->wait_until([&](const std::vector<testing::EmittedEvent>& emitted) {
    std::vector<Json> statuses;
    for (const auto& e : emitted) {
      if (e.name == "watch-status" && e.payload["project_id"] == p.id) statuses.push_back(e.payload);
    }
    // Stops one short of the end, so the RECORDING at the back is a later status than the SCANNING
    // found. Writing it as i + 1 < size also holds for an empty list, where size() - 1 would wrap
    // around.
    for (size_t i = 0; i + 1 < statuses.size(); ++i) {
      if (statuses[i]["state"] == "SCANNING" && statuses[i]["message"] == "recovering dropped events" &&
          statuses.back()["state"] == "RECORDING") {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(WatchLoopTest, AClosedChannelEndsTheLoop) {
  ProjectRecord p = fixture.add_project("closing");
  auto channel = make_channel<NotifierItem>();
  WatcherContext context{p.id, root(p), EngineSettings{}, fixture.recorder, fixture.notifier,
                         std::make_shared<StatusCell>(), std::make_shared<std::atomic<bool>>(false)};
  // The stop flag stays false throughout, so the closed channel is what has to end the loop. The
  // block after this moves the sender into a local, which is destroyed at the closing brace.
  auto ended = std::async(std::launch::async, [&] { run_watch_loop(context, channel.second); });
  { auto sender = std::move(channel.first); }
  // Bounded, so a loop that misses the closing shows up as a failed check here.
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace kelvoran
