/*
 * Tests the file change notifier against real folders, then its watch tree with inotify records
 * built by hand. In the first part a test changes files on disk while the notifier sends items
 * into a channel, and Collected drains that channel until an expected event shows up or time runs
 * out. In the second part records go straight into handle(), which allows an order of events that
 * real timing could not guarantee. A folder's watch must exist before a change inside it can be
 * reported by the kernel, so tests arrange files before or after the watching starts on purpose.
 */
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "support/temp_dir.hpp"
#include "watcher/file_change_notifier.hpp"
#include "analysis/ingest/ignore_rules.hpp"
#include "watcher/inotify_watch_tree.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Everything the notifier delivered so far, and a way to wait for something to show up.
class Collected {
 public:
  explicit Collected(NotifierReceiver receiver) : receiver_(std::move(receiver)) {}

  // Receives in slices of at most 20 ms and asks `done` about the whole list each time, so events
  // taken in by an earlier wait count too. The condition is asked before the clock is read, so one
  // that already holds succeeds at once.
  bool wait_for(const std::function<bool(const std::vector<FsEvent>&)>& done,
                std::chrono::milliseconds deadline = 5s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done(events_)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      auto item = receiver_.receive_for(20ms);
      if (auto* event = std::get_if<NotifierItem>(&item)) {
        if (auto* fs_event = std::get_if<FsEvent>(event)) events_.push_back(*fs_event);
        if (auto* error = std::get_if<NotifierError>(event)) errors_.push_back(error->message);
      } else if (std::holds_alternative<ChannelClosed>(item)) {
        // Nothing more can arrive on a closed channel, so the answer depends on what is already
        // here.
        closed_ = true;
        return done(events_);
      }
    }
    return true;
  }

  // Takes in whatever arrives within `quiet` (used only to show that something did NOT arrive).
  void settle(std::chrono::milliseconds quiet = 300ms) {
    // The condition never holds, so this lasts the full quiet time unless the channel closes
    // first.
    wait_for([](const auto&) { return false; }, quiet);
  }

  bool has(FsEventKind kind, const std::string& path) const {
    for (const auto& e : events_) {
      if (e.kind == kind && !e.paths.empty() && e.paths[0] == path) return true;
    }
    return false;
  }
  // Looks at every path of every event, whatever its kind, because it is used to show that a path
  // was not reported at all.
  bool mentions(const std::string& path) const {
    for (const auto& e : events_) {
      for (const auto& p : e.paths) {
        if (p == path) return true;
      }
    }
    return false;
  }
  // The pointer goes into events_, which may reallocate when more events arrive, so use it before
  // the next wait_for, settle or clear.
  const FsEvent* find(FsEventKind kind, const std::string& path) const {
    for (const auto& e : events_) {
      if (e.kind == kind && !e.paths.empty() && e.paths[0] == path) return &e;
    }
    return nullptr;
  }
  const std::vector<FsEvent>& events() const { return events_; }
  const std::vector<std::string>& errors() const { return errors_; }
  bool closed() const { return closed_; }
  void clear() { events_.clear(); }
  NotifierReceiver& receiver() { return receiver_; }

 private:
  NotifierReceiver receiver_;
  std::vector<FsEvent> events_;
  std::vector<std::string> errors_;
  bool closed_ = false;
};

// Copies the path into the predicate, which is called after this function has returned.
std::function<bool(const std::vector<FsEvent>&)> has_event(FsEventKind kind, std::string path) {
  return [kind, path](const std::vector<FsEvent>& events) {
    for (const auto& e : events) {
      if (e.kind == kind && !e.paths.empty() && e.paths[0] == path) return true;
    }
    return false;
  };
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical paths keep symbolic links in the temporary folder out of the expected texts. Both
    // folders share one parent, so moving between them is a plain rename on one file system.
    root = fs::canonical(dir.path()).string() + "/root";
    outside = fs::canonical(dir.path()).string() + "/outside";
    fs::create_directories(root);
    fs::create_directories(outside);
  }

  // Returns only after the root is being watched, so what a test does next falls under the
  // watches, while what it made earlier was there before them. `skip` decides which folders get
  // none.
  std::unique_ptr<Collected> start(SkipDirectory skip = {}) {
    auto [sender, receiver] = make_channel<NotifierItem>();
    auto created = FileChangeNotifier::create(std::move(sender), std::move(skip));
    EXPECT_TRUE(created.has_value());
    notifier = std::move(*created);
    auto watched = notifier->watch_recursive(root);
    EXPECT_TRUE(watched.has_value()) << (watched ? "" : watched.error().display());
    return std::make_unique<Collected>(std::move(receiver));
  }

  TempDir dir;
  std::string root;
  std::string outside;
  // Declared after dir and so destroyed before it: watching stops before the folder is deleted.
  std::unique_ptr<FileChangeNotifier> notifier;
};

TEST_F(NotifierTest, ReportsCreateWriteAndDelete) {
  fs::create_directories(root + "/sub");
  auto events = start();
  // One write gives two kinds of event: Create when the file is opened and Modify when the bytes
  // go in.
  write_file(root + "/sub/a.png", "one");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/sub/a.png")));
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Modify, root + "/sub/a.png")));
  ::chmod((root + "/sub/a.png").c_str(), 0600);
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Metadata, root + "/sub/a.png")));
  fs::remove(root + "/sub/a.png");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Remove, root + "/sub/a.png")));
  EXPECT_TRUE(events->errors().empty());
}

TEST_F(NotifierTest, RenameInsideTheTreeGivesTwoHalvesWithOneCookie) {
  write_file(root + "/a.png", "x");
  fs::create_directories(root + "/other");
  auto events = start();
  fs::rename(root + "/a.png", root + "/other/b.png");
  // The kernel queues the from half before the to half, so once the second has arrived the first
  // is already in the list.
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::RenameTo, root + "/other/b.png")));
  const FsEvent* from = events->find(FsEventKind::RenameFrom, root + "/a.png");
  const FsEvent* to = events->find(FsEventKind::RenameTo, root + "/other/b.png");
  ASSERT_NE(from, nullptr);
  ASSERT_TRUE(from->cookie && to->cookie);
  EXPECT_EQ(*from->cookie, *to->cookie);
}

TEST_F(NotifierTest, FolderMovedInsideTheTreeKeepsReportingUnderItsNewPath) {
  fs::create_directories(root + "/shots/deep/deeper");
  auto events = start();
  // A kernel watch stays with the folder when it is renamed, so events keep coming. What must
  // change is the path stored for it and for each folder below it, or they would be reported under
  // the old name.
  fs::rename(root + "/shots", root + "/renders");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::RenameTo, root + "/renders")));
  // One file lies two levels down and one directly in the renamed folder, so both the folder's own
  // path and those of its descendants are checked.
  write_file(root + "/renders/deep/deeper/new.png", "x");
  write_file(root + "/renders/top.png", "x");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/renders/deep/deeper/new.png")));
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/renders/top.png")));
  EXPECT_FALSE(events->mentions(root + "/shots/deep/deeper/new.png"));
}

TEST_F(NotifierTest, FolderMovedOutIsNoLongerWatched) {
  fs::create_directories(root + "/leaving/inner");
  auto events = start();
  // `outside` has no watch, so only the from half is seen. That no partner follows is what tells a
  // move out of the tree from a rename inside it.
  fs::rename(root + "/leaving", outside + "/left");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::RenameFrom, root + "/leaving")));
  // The watch is dropped once the pairing wait is over; write well after it.
  events->settle(200ms);
  write_file(outside + "/left/inner/after.png", "x");
  // Events are queued in order, so once the marker is seen, an event for after.png written before
  // it would have been queued ahead of it.
  write_file(root + "/marker.png", "x");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/marker.png")));
  events->settle();
  EXPECT_FALSE(events->mentions(root + "/leaving/inner/after.png"));
  EXPECT_FALSE(events->mentions(outside + "/left/inner/after.png"));
  EXPECT_EQ(events->find(FsEventKind::RenameTo, root + "/leaving"), nullptr);
}

TEST_F(NotifierTest, FolderMovedInWithFilesReportsWhatIsInsideAndWatchesIt) {
  write_file(outside + "/batch/a.png", "a");
  write_file(outside + "/batch/nested/b.png", "b");
  auto events = start();
  // The files were created where no watch was, so the kernel reports only the folder's arrival.
  // Their Create events have to come from listing the folder.
  fs::rename(outside + "/batch", root + "/batch");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::RenameTo, root + "/batch")));
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/batch/a.png")));
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/batch/nested/b.png")));
  const FsEvent* to = events->find(FsEventKind::RenameTo, root + "/batch");
  // The cookie is passed on although no from half will come.
  ASSERT_TRUE(to->cookie.has_value());
  // A file written later in the nested folder shows that the folders below the moved one were
  // given watches too.
  write_file(root + "/batch/nested/c.png", "c");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/batch/nested/c.png")));
}

TEST_F(NotifierTest, FilesCreatedAtOnceInANewFolderAreNotMissed) {
  auto events = start();
  // Nothing gives the reader a chance to add watches before the files exist.
  for (int i = 0; i < 20; ++i) {
    // Three levels a round: the root's watch reports only the top one, and the rest may exist
    // before their parents are watched, so they must be found by listing.
    const std::string folder = root + "/new" + std::to_string(i) + "/a/b";
    fs::create_directories(folder);
    write_file(folder + "/f.png", "x");
  }
  for (int i = 0; i < 20; ++i) {
    const std::string file = root + "/new" + std::to_string(i) + "/a/b/f.png";
    ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, file))) << file;
  }
}

TEST_F(NotifierTest, SkippedFoldersGetNoWatch) {
  // One skipped folder is there before watching starts and the other is made afterwards, so both
  // the first walk and the handling of new folders must ask `skip`.
  fs::create_directories(root + "/node_modules/pkg");
  auto events = start(is_ignored_directory);
  write_file(root + "/node_modules/pkg/index.js", "x");
  fs::create_directories(root + "/.git/objects");
  write_file(root + "/.git/objects/ab", "x");
  write_file(root + "/visible.png", "x");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/visible.png")));
  events->settle();
  // Only the contents are checked, since the root's own watch still sees the .git folder being
  // created.
  EXPECT_FALSE(events->mentions(root + "/node_modules/pkg/index.js"));
  EXPECT_FALSE(events->mentions(root + "/.git/objects/ab"));
}

TEST_F(NotifierTest, FolderRenamedFromASkippedNameIsAdopted) {
  write_file(root + "/.incoming/a.png", "a");
  auto events = start(is_ignored_directory);
  // The skipped folder had no watch that could follow the rename, so under its new name it must be
  // listed and watched like a folder that was moved in.
  fs::rename(root + "/.incoming", root + "/arrived");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/arrived/a.png")));
  write_file(root + "/arrived/b.png", "b");
  ASSERT_TRUE(events->wait_for(has_event(FsEventKind::Create, root + "/arrived/b.png")));
}

// The kernel's event queue has a limited length and drops events beyond it, leaving an overflow
// mark. Both a complete report and a loss that is flagged are right; missing files without the
// flag are not.
TEST_F(NotifierTest, ABurstOfCreationsIsReportedInFullOrFlaggedAsLost) {
  auto events = start();
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) write_file(root + "/f" + std::to_string(i) + ".png", "x");
  auto all_seen_or_lost = [&](const std::vector<FsEvent>& seen) {
    size_t creates = 0;
    for (const auto& e : seen) {
      if (e.lost_events) return true;
      if (e.kind == FsEventKind::Create) ++creates;
    }
    return creates >= kFiles;
  };
  ASSERT_TRUE(events->wait_for(all_seen_or_lost, 20s));
}

TEST_F(NotifierTest, DroppingTheNotifierWakesTheReaderAndClosesTheChannel) {
  auto events = start();
  // The reader blocks in poll without a timeout; only the wake-up can end it.
  auto dropped = std::async(std::launch::async, [&] { notifier.reset(); });
  ASSERT_EQ(dropped.wait_for(5s), std::future_status::ready);
  // The condition never holds, so only the closed channel can satisfy this. The wait is still
  // needed, because Collected learns of the closing only while receiving.
  ASSERT_TRUE(events->wait_for([](const auto&) { return false; }, 2s) || events->closed());
  EXPECT_TRUE(events->closed());
}

TEST_F(NotifierTest, AMissingRootIsAWatcherError) {
  auto [sender, receiver] = make_channel<NotifierItem>();
  auto created = FileChangeNotifier::create(std::move(sender));
  ASSERT_TRUE(created.has_value());
  // Creating the notifier does not look at a root; the folder is first needed here, and the error
  // must name it.
  auto watched = (*created)->watch_recursive(root + "/gone");
  ASSERT_FALSE(watched.has_value());
  EXPECT_EQ(watched.error().kind, ErrorKind::Watcher);
  EXPECT_NE(watched.error().display().find(root + "/gone"), std::string::npos);
}

TEST(InotifyFailureText, NamesTheLimitThatWasHit) {
  // From inotify, ENOSPC means the limit on watches is used up and not that the disk is full,
  // while EMFILE is the limit on instances. Other codes keep their number, such as 13 for EACCES
  // on Linux.
  const std::string watches = inotify_failure_text(ENOSPC, "/photos");
  EXPECT_NE(watches.find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_NE(watches.find("/photos"), std::string::npos);
  EXPECT_NE(inotify_failure_text(EMFILE, "").find("fs.inotify.max_user_instances"), std::string::npos);
  EXPECT_NE(inotify_failure_text(EACCES, "/x").find("os error 13"), std::string::npos);
}

// The overflow record cannot be provoked without changing system limits, so it is handed to the
// watch tree directly, after the tree has fallen behind the disk.
TEST(InotifyWatchTree, OverflowRebuildsTheWatchesAndReportsLostEvents) {
  TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  fs::create_directories(root + "/kept");
  fs::create_directories(root + "/moved");
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The tree works on a descriptor the test opened and closes itself. Nothing here reads that
  // descriptor, so the tree learns only what is passed to handle().
  InotifyWatchTree tree(fd, root, {});
  ASSERT_TRUE(tree.watch_all().has_value());
  // The root, kept and moved.
  ASSERT_EQ(tree.watch_count(), 3u);

  // Changes the tree never heard of: a new folder, and a folder renamed.
  fs::create_directories(root + "/unseen/inner");
  fs::rename(root + "/moved", root + "/renamed");
  fs::create_directories(root + "/renamed/child");

  // A bare header with a name length of 0, aligned because it is accessed as an inotify_event. The
  // kernel marks an overflow with the watch number -1, as it belongs to no folder.
  alignas(inotify_event) char raw[sizeof(inotify_event)] = {};
  auto* overflow = reinterpret_cast<inotify_event*>(raw);
  overflow->wd = -1;
  overflow->mask = IN_Q_OVERFLOW;
  std::vector<NotifierItem> out;
  tree.handle(*overflow, out);

  // One notice stands for everything missed: the folders found by the rebuild are not reported one
  // by one.
  ASSERT_EQ(out.size(), 1u);
  const auto* lost = std::get_if<FsEvent>(&out[0]);
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->lost_events);
  EXPECT_EQ(tree.watch_count(), 6u);  // root, kept, unseen, unseen/inner, renamed, renamed/child
  std::vector<std::string> paths;
  // The kernel numbers the watches of a new instance from 1 upwards, so 31 numbers cover these few
  // folders even if the rebuild took new ones. path_of gives an empty text for a number without a
  // watch.
  for (int wd = 1; wd < 32; ++wd) {
    if (!tree.path_of(wd).empty()) paths.push_back(tree.path_of(wd));
  }
  // The renamed folder must be known once, under its new path only; a stale entry would report
  // later files under a folder that is gone.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), root + "/renamed"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), root + "/moved"), 0);
  ::close(fd);
}

// A raw record as the kernel would queue it, for driving the watch tree in a chosen order.
class RawEvent {
 public:
  // len counts the name and its closing null, which is already there because the buffer starts
  // zeroed. A name may have up to NAME_MAX bytes.
  RawEvent(int wd, uint32_t mask, std::string_view name, uint32_t cookie = 0) {
    auto* event = reinterpret_cast<inotify_event*>(raw_);
    event->wd = wd;
    event->mask = mask;
    event->cookie = cookie;
    event->len = static_cast<uint32_t>(name.size() + 1);
    std::memcpy(event->name, name.data(), name.size());
  }
  // The reference points into this object. A temporary lives until the end of the full expression,
  // so it can be passed straight to handle().
  const inotify_event& get() const { return *reinterpret_cast<const inotify_event*>(raw_); }

 private:
  alignas(inotify_event) char raw_[sizeof(inotify_event) + NAME_MAX + 1] = {};
};

// Searches for the number by trying path_of on each one. The answer is -1 when the folder has no
// watch, which is why callers check for at least 1.
int watch_of(const InotifyWatchTree& tree, const std::string& path) {
  for (int wd = 1; wd < 64; ++wd) {
    if (tree.path_of(wd) == path) return wd;
  }
  return -1;
}

// The event must hold exactly this one path, so a Create under the old name does not count.
bool reports_create(const std::vector<NotifierItem>& out, const std::string& path) {
  return std::any_of(out.begin(), out.end(), [&](const NotifierItem& item) {
    const auto* event = std::get_if<FsEvent>(&item);
    return event && event->kind == FsEventKind::Create && event->paths == std::vector<std::string>{path};
  });
}

// A new folder renamed while it is being adopted holds files no watch saw being created; the
// rename, paired with the folder's watch, must still have them reported under the new name.
struct RenamedWhileAdopted {
  const char* what;
  std::string folder_before;  // a folder that exists when the watch starts ("" for none)
  std::string file;           // written after the watch started
  std::string created;        // the folder whose creation the tree handles
  std::string renamed;        // the folder renamed to "named"
  std::string hooked;         // whose listing the rename interrupts ("" renames before anything)
  std::string expected;       // the file below "named" that must be reported
};

// GoogleTest finds this by argument lookup and prints the case by its description instead of its
// raw bytes.
void PrintTo(const RenamedWhileAdopted& c, std::ostream* os) { *os << c.what; }

class InotifyWatchTreeRename : public ::testing::TestWithParam<RenamedWhileAdopted> {};

TEST_P(InotifyWatchTreeRename, FilesOfAFolderRenamedWhileAdoptedAreReportedUnderTheNewName) {
  const RenamedWhileAdopted& c = GetParam();
  TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  InotifyWatchTree tree(fd, root, {});
  // Made before watch_all so that it gets a watch. The file is written after it, so the tree knows
  // nothing of the file or its new folder.
  if (!c.folder_before.empty()) fs::create_directories(root + "/" + c.folder_before);
  ASSERT_TRUE(tree.watch_all().has_value());
  write_file(root + "/" + c.file, "a");
  // A creation record carries the watch of the parent folder: the root for "Untitled Folder", but
  // `parent` for "parent/new".
  const int holder = watch_of(tree, fs::path(root + "/" + c.created).parent_path().string());
  ASSERT_GE(holder, 1);
  const auto rename_away = [&] { fs::rename(root + "/" + c.renamed, root + "/named"); };
  if (c.hooked.empty()) {
    rename_away();
  } else {
    // The rename happens in the middle of handle(), when the named folder's listing comes up. The
    // flag limits it to one time, as a second fs::rename would throw because the source is gone.
    tree.set_listing_hook([&, done = false](const std::string& folder) mutable {
      if (done || folder != root + "/" + c.hooked) return;
      done = true;
      rename_away();
    });
  }

  std::vector<NotifierItem> out;
  // The records follow the kernel's order: the creation, then both rename halves with the shared
  // cookie 7, on the root's watch because the renamed folder lies directly in it. When "parent"
  // became "named" beforehand, the creation still leads to parent/new, which is no longer on disk;
  // only the rename pair can lead the tree to named/new/a.png.
  tree.handle(RawEvent(holder, IN_CREATE | IN_ISDIR, fs::path(c.created).filename().string()).get(), out);
  tree.handle(RawEvent(watch_of(tree, root), IN_MOVED_FROM | IN_ISDIR, c.renamed, 7).get(), out);
  tree.handle(RawEvent(watch_of(tree, root), IN_MOVED_TO | IN_ISDIR, "named", 7).get(), out);
  const std::string expected = root + "/named/" + c.expected;
  EXPECT_TRUE(reports_create(out, expected)) << c.what;
  // The file's folder must also be watched under its new path, or files added later would go
  // unseen.
  EXPECT_GE(watch_of(tree, fs::path(expected).parent_path().string()), 1) << c.what;
  ::close(fd);
}

// The cases move the rename to ever different points. In the second, the outer folder is renamed
// just as its `sub` is to be listed, so the old path of `sub` no longer exists and a.png must be
// reported as named/sub/a.png.
INSTANTIATE_TEST_SUITE_P(
    Orders, InotifyWatchTreeRename,
    ::testing::Values(
        RenamedWhileAdopted{"renamed between its watch and its listing", "", "Untitled Folder/a.png",
                            "Untitled Folder", "Untitled Folder", "Untitled Folder", "a.png"},
        RenamedWhileAdopted{"renamed between the watch and the listing of a folder inside it", "",
                            "Untitled Folder/sub/a.png", "Untitled Folder", "Untitled Folder",
                            "Untitled Folder/sub", "sub/a.png"},
        RenamedWhileAdopted{"renamed before its creation is handled", "", "Untitled Folder/a.png", "Untitled Folder",
                            "Untitled Folder", "", "a.png"},
        RenamedWhileAdopted{"its watched parent renamed before its creation is handled", "parent",
                            "parent/new/a.png", "parent/new", "parent", "", "new/a.png"}));

}  // namespace
}  // namespace kelvoran
