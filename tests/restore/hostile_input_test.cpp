// Restores and exports given hostile paths: a NUL or a control character in a name, a project
// folder swapped for a link or for another folder, destinations on the archive's own files. In
// every refused case nothing is written anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "analysis/ingest/recorder.hpp"
#include "database/record_access.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::failure_object;
using testing::read_file;
using testing::StartedArchive;
using testing::write_file;

// The tests go through the archive's commands with JSON arguments, so a refusal is judged by the
// code and message in the reply. One project is shared by the whole fixture, and record gives it
// the history that a plan needs.
class HostileInput : public ::testing::Test {
 public:
  HostileInput() {
    root = archive.make_folder("project");
    elsewhere = archive.make_folder("elsewhere");
    project_id = archive.call_ok("create_project", {{"name", "P"}, {"rootPath", root}})["project"]["id"];
    // The stored form of the root replaces the one passed in, so the paths built below start from
    // the folder as the archive knows it.
    root = archive.call_ok("get_project", {{"projectId", project_id}})["root_path"];
    // Several tests compare exact event counts. With watching stopped, a file written by the test
    // itself does not become an event until record asks for it.
    archive.call_ok("stop_watching", {{"projectId", project_id}});
  }

  // Writes the file, records it at once through the recorder, then looks up the live file at that
  // key and returns the id of its newest snapshot. An empty string comes back when a lookup fails
  // or finds nothing.
  std::string record(const std::string& key, const std::string& bytes) {
    write_file(root + "/" + key, bytes);
    // The date goes one hour further back on each call: one hour ago for the first file, two for
    // the second. Two quick writes of one key therefore differ in date, and recording cannot take
    // the second for the first.
    fs::last_write_time(root + "/" + key, fs::file_time_type::clock::now() - std::chrono::hours(++age));
    auto events = record_change(*archive.state()->recorder, WatchedProject{project_id, root}, key, false);
    EXPECT_TRUE(events) << events.error().display();
    auto lock = lock_database(*archive.state()->database);
    auto live = find_live_file_at_path(lock, project_id, key);
    // Two layers are tested: the lookup itself can fail, and a lookup that worked can still find
    // no live file.
    if (!live || !*live) return "";
    auto newest = latest_snapshot_of_file(lock, (*live)->id);
    return newest && *newest ? (*newest)->id : "";
  }

  Json plan(const std::string& snapshot_id) {
    return archive.call_ok("plan_restore", {{"projectId", project_id}, {"snapshotId", snapshot_id}});
  }

  CommandReply apply(const Json& plan, const Json& mode, const Json& copy_path = nullptr) {
    Json args = {{"plan", plan}, {"mode", mode}};
    // Without a copy path the argument is left out altogether, and a COPY then goes to the path
    // suggested in the plan.
    if (!copy_path.is_null()) args["copyPath"] = copy_path;
    return archive.call("apply_restore", args);
  }

  int64_t event_count() {
    auto lock = lock_database(*archive.state()->database);
    // A failed query gives -1, which no real count can equal, so it cannot pass for an empty
    // history.
    return query_int(lock.connection(), "SELECT COUNT(*) FROM events").value_or(-1);
  }

  // Every entry below a folder, as relative paths.
  static std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder));
    // Directory iteration has no defined order, so the list is sorted before it is compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  StartedArchive archive;
  std::string root;
  std::string elsewhere;
  std::string project_id;
  int age = 0;
};

TEST_F(HostileInput, APathWithANulIsRefusedAndNothingIsWritten) {
  const std::string version = record("a.txt", "the version");
  const Json planned = plan(version);
  const std::vector<std::string> before = tree(root);

  // Enough "..\0" pieces to climb from the project folder to "/", then an absolute target.
  const size_t depth = std::count(root.begin(), root.end(), '/');
  std::string climbing = "fresh";
  // The s suffix keeps the NUL; a plain literal would be appended only as far as "/..". For a root
  // like /t/p, depth is 2 and the loop adds three pieces, one more than needed, which does no harm
  // to the climb because ".." at "/" stays there.
  for (size_t i = 0; i <= depth; ++i) climbing += "/..\0"s;
  climbing += elsewhere + "/x.txt";
  // The NUL stands after a parent step, in the middle of a name, and as the whole of the last
  // name.
  const std::string cases[] = {climbing, "x\0y.txt"s, "sub/\0"s};
  for (const std::string& copy : cases) {
    const CommandReply reply = apply(planned, "COPY", copy);
    EXPECT_EQ(failure_object(reply)["code"], "INVALID") << testing::describe_reply(reply);
    // Both sides are compared at full length, so a message cut off at the NUL would fail here.
    EXPECT_EQ(failure_object(reply)["message"], "invalid input: " + copy + " is not a path inside this project");
  }
  // The plan's own keys are held to the same rule, whatever the mode.
  for (const char* member : {"target_path", "historical_path", "suggested_copy_path"}) {
    // A fresh copy of the good plan is spoiled in one member at a time. The copy path b.txt is
    // acceptable, so the refusal has to come from that member.
    Json crafted = planned;
    crafted[member] = "a.txt\0tail"s;
    const CommandReply reply = apply(crafted, "COPY", "b.txt");
    EXPECT_EQ(failure_object(reply)["message"], "invalid input: a.txt\0tail is not a path inside this project"s)
        << member;
  }
  EXPECT_EQ(tree(root), before);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The one event is the version recorded at the top; none of the refused calls added to it.
  EXPECT_EQ(event_count(), 1);

  // A project folder named with a NUL would be created on the part before it.
  const CommandReply created = archive.call("create_project", {{"name", "Q"}, {"rootPath", elsewhere + "\0tail"s}});
  EXPECT_EQ(failure_object(created)["code"], "INVALID") << testing::describe_reply(created);
  // The fixture's own project is still the only one.
  EXPECT_EQ(archive.call_ok("list_projects").size(), 1u);
}

TEST_F(HostileInput, ControlCharactersAreRefusedOnlyInNewNames) {
  const std::string version = record("a.txt", "the version");
  // The character is tried in a file name and, in the last case, in a folder name. The \x1f escape
  // ends at the slash, which is not a hexadecimal digit.
  for (const std::string& copy : {"tab\there.txt"s, "line\nbreak.txt"s, "dir\x1f/x.txt"s}) {
    const CommandReply reply = apply(plan(version), "COPY", copy);
    EXPECT_EQ(failure_object(reply)["message"], "invalid input: " + copy + " is not a path inside this project");
  }
  // This also shows that the folder of the third case was not created on the way to the refusal.
  EXPECT_EQ(tree(root), std::vector<std::string>{"a.txt"});

  // A file already named with a tab or a line break is recorded and restored like any other.
  const std::string first = record("tab\tand\nbreak.txt", "first");
  // A newer version has to be on disk, or restoring the first would leave the same bytes and prove
  // nothing.
  record("tab\tand\nbreak.txt", "second");
  const CommandReply reply = apply(plan(first), "IN_PLACE");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  EXPECT_EQ(read_file(root + "/tab\tand\nbreak.txt"), "first");
  // Its suggested copy keeps the name it has.
  const CommandReply copied = apply(plan(first), "COPY");
  ASSERT_EQ(copied.kind, ReplyKind::Success) << copied.body;
  EXPECT_EQ(read_file(root + "/tab\tand\nbreak.restored.txt"), "first");
}

// A name may begin with two dots without being a step to the parent folder. A check that looked
// just at the first two characters would take ..name.txt for a path outside the project.
TEST_F(HostileInput, ACopyNamedWithTwoLeadingDotsIsRecorded) {
  const std::string version = record("a.txt", "the version");
  const int64_t before = event_count();
  const CommandReply reply = apply(plan(version), "COPY", "..name.txt");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  const Json outcome = Json::parse(reply.body);
  // The file on disk does not prove that the copy was recorded, so the event id, the count and the
  // stored path are checked as well.
  EXPECT_NE(outcome["event_id"], "");
  EXPECT_EQ(read_file(root + "/..name.txt"), "the version");
  EXPECT_EQ(event_count(), before + 1);
  // Taken after the last call to event_count, which locks the database itself.
  auto lock = lock_database(*archive.state()->database);
  auto events = load_events_by_ids(lock, {outcome["event_id"].get<std::string>()});
  ASSERT_TRUE(events && events->size() == 1);
  EXPECT_EQ((*events)[0].new_path, "..name.txt");
}

// The project folder moved aside and something else put at its path.
enum class Swap { Link, OtherFolder };

// Both passes work on the same project, so each has to put the real folder back before it ends.
// The plan is made before the swap, and what is refused is the place, in each restore mode, in a
// project restore and in an export.
TEST_F(HostileInput, AProjectFolderReplacedAfterWatchingStartedIsNeverWrittenThrough) {
  for (const Swap swap : {Swap::Link, Swap::OtherFolder}) {
    SCOPED_TRACE(swap == Swap::Link ? "link" : "other folder");
    const std::string first = record("a.txt", "first");
    record("a.txt", "second");
    const Json planned = plan(first);
    const std::string aside = root + "-real";
    // A rename keeps the folder's identity in the file system, so once moved back it is the same
    // folder and not a lookalike.
    fs::rename(root, aside);
    if (swap == Swap::Link) {
      fs::create_directory_symlink(elsewhere, root);
    } else {
      fs::create_directory(root);
    }
    // The other place holds a file of the same name, so every mode has something to act on.
    const std::string target = swap == Swap::Link ? elsewhere : root;
    // These are the bytes of the newest recorded version, so the refusals below cannot be put down
    // to changed content.
    write_file(target + "/a.txt", "second");
    const int64_t before = event_count();

    for (const char* mode : {"IN_PLACE", "FORCE", "COPY"}) {
      const CommandReply reply = apply(planned, mode);
      EXPECT_EQ(failure_object(reply)["code"], "INVALID") << mode << " " << testing::describe_reply(reply);
    }
    const CommandReply whole =
        archive.call("apply_project_restore", {{"projectId", project_id}, {"timestamp", 0}});
    EXPECT_EQ(failure_object(whole)["code"], "INVALID") << testing::describe_reply(whole);
    // The queued answer is the destination the export will be given, so it must be in place before
    // the call.
    archive.shell().queue_answer(root + "/exported.txt");
    const CommandReply exported = archive.call("export_snapshot", {{"snapshotId", first}});
    EXPECT_EQ(failure_object(exported)["code"], "INVALID") << testing::describe_reply(exported);

    EXPECT_EQ(tree(target), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(read_file(target + "/a.txt"), "second");
    EXPECT_EQ(event_count(), before);

    // The file goes first because fs::remove deletes a folder only when it is empty. For a link it
    // removes the link itself and leaves elsewhere standing, empty again for the next pass.
    fs::remove_all(target + "/a.txt");
    fs::remove(root);
    fs::rename(aside, root);
    // Back in place, the same folder is written again.
    const CommandReply restored = apply(planned, "FORCE");
    EXPECT_EQ(restored.kind, ReplyKind::Success) << restored.body;
  }
}

// The destination comes from the queued answer, and the message has to say which rule it broke:
// inside the storage, not a full path, or not a file name.
TEST_F(HostileInput, ExportsStayOutOfTheArchiveAndNeedAFullPath) {
  const std::string version = record("a.txt", "the version");
  const std::string data_dir = archive.data_dir();
  // The lock file's text and the database size are kept from before the attempts, to show at the
  // end that neither file was overwritten.
  const std::string lock_text = read_file(data_dir + "/kelvoran.lock");
  const auto db_size = fs::file_size(data_dir + "/kelvoran.db");
  // The storage cases cover existing files, a new file in a subfolder, and a path that steps out
  // of the data folder and comes back in by its name.
  const struct {
    std::string destination;
    std::string message;
  } cases[] = {
      {data_dir + "/kelvoran.lock", "invalid input: that place is inside KELVORAN's own storage; choose a different one"},
      {data_dir + "/kelvoran.db", "invalid input: that place is inside KELVORAN's own storage; choose a different one"},
      {data_dir + "/objects/new.txt", "invalid input: that place is inside KELVORAN's own storage; choose a different one"},
      {data_dir + "/../" + fs::path(data_dir).filename().string() + "/kelvoran.db",
       "invalid input: that place is inside KELVORAN's own storage; choose a different one"},
      {"relative.txt", "invalid input: relative.txt is not a full path; choose where to save the file"},
      {"sub/relative.txt", "invalid input: sub/relative.txt is not a full path; choose where to save the file"},
      {elsewhere + "/name\0tail"s, "invalid input: " + elsewhere + "/name\0tail is not a file name"s},
      {elsewhere + "/tab\there.txt", "invalid input: " + elsewhere + "/tab\there.txt is not a file name"},
  };
  for (const auto& c : cases) {
    archive.shell().queue_answer(c.destination);
    const CommandReply reply = archive.call("export_snapshot", {{"snapshotId", version}});
    EXPECT_EQ(failure_object(reply)["message"], c.message) << testing::describe_reply(reply);
  }
  EXPECT_EQ(read_file(data_dir + "/kelvoran.lock"), lock_text);
  EXPECT_EQ(fs::file_size(data_dir + "/kelvoran.db"), db_size);
  EXPECT_FALSE(fs::exists(data_dir + "/objects/new.txt"));
  // A relative destination would have landed in the working directory of the test.
  EXPECT_FALSE(fs::exists("relative.txt"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // A name beside the archive folder that merely starts with its name is fine.
  archive.shell().queue_answer(data_dir + "-exports/a.txt");
  const Json done = archive.call_ok("export_snapshot", {{"snapshotId", version}});
  EXPECT_EQ(read_file(data_dir + "-exports/a.txt"), "the version");
  fs::remove_all(data_dir + "-exports");
}

}  // namespace
}  // namespace kelvoran
