// The watch commands and the project commands that start and stop watchers, called through the
// dispatcher on a started archive with a real watcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;
using testing::failure_object;
using testing::StartedArchive;

// Parses every payload back from its emitted text and keeps the order of emission, so back() is
// the latest status and a size taken before and after a command shows whether it emitted anything.
std::vector<Json> statuses_of(StartedArchive& archive, const std::string& project_id) {
  std::vector<Json> out;
  for (const auto& e : archive.shell().events()) {
    if (e.name != "kelvoran://watch-status") continue;
    Json payload = Json::parse(e.payload);
    if (payload["project_id"] == project_id) out.push_back(payload);
  }
  return out;
}

// Counts over all projects, so it is of use as a before and after comparison.
size_t activity_count(StartedArchive& archive) {
  size_t n = 0;
  for (const auto& e : archive.shell().events()) n += e.name == "kelvoran://activity";
  return n;
}

// Searches the whole history, not just the latest status: a state reported once satisfies it even
// if the watcher has left that state since. A second wait for RECORDING after a restart would
// therefore return at once.
bool wait_for_state(StartedArchive& archive, const std::string& project_id, const std::string& state) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& s : statuses_of(archive, project_id)) {
      if (s["state"] == state) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A project created through the command (which starts its watcher), waited until RECORDING.
std::string watched_project(StartedArchive& archive, const std::string& folder) {
  const Json created = archive.call_ok("create_project", {{"name", "p"}, {"rootPath", folder}});
  const std::string id = created["project"]["id"];
  EXPECT_EQ(created["status"]["project_id"], id);
  // The reply races with the initial scan, so SCANNING and RECORDING are both fine here and just
  // IDLE is ruled out.
  EXPECT_NE(created["status"]["state"], "IDLE");
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function has
  // to return the id.
  EXPECT_TRUE(wait_for_state(archive, id, "RECORDING"));
  return id;
}

TEST(WatchCommands, ProjectIdsAreCheckedForLength) {
  StartedArchive archive;
  // The limit is inclusive: 128 bytes pass the length check and get the ordinary answers for an
  // unknown project, while 129 are refused as INVALID by all four commands.
  const std::string at_limit(128, 'p');
  const std::string over(129, 'p');
  for (const char* command : {"start_watching", "stop_watching", "get_watch_status", "rescan_project"}) {
    EXPECT_EQ(failure_object(archive.call(command, {{"projectId", over}})),
              Json({{"code", "INVALID"},
                    {"message", "invalid input: project_id is too long: 129 bytes, and the limit is 128"}}))
        << command;
  }
  EXPECT_EQ(archive.call_ok("get_watch_status", {{"projectId", at_limit}})["state"], "IDLE");
  EXPECT_EQ(failure_object(archive.call("start_watching", {{"projectId", at_limit}}))["code"], "NOT_FOUND");
}

TEST(WatchCommands, UnknownProjectsAreNotFoundOrIdle) {
  StartedArchive archive;
  EXPECT_EQ(failure_object(archive.call("start_watching", {{"projectId", "prj_none"}})),
            Json({{"code", "NOT_FOUND"}, {"message", "project prj_none not found"}}));
  EXPECT_EQ(failure_object(archive.call("rescan_project", {{"projectId", "prj_none"}})),
            Json({{"code", "NOT_FOUND"}, {"message", "project prj_none not found"}}));
  // Reading the status and stopping do not fail for an unknown id, unlike starting and rescanning.
  // A caller can stop a project without first finding out whether it is watched.
  const Json idle = archive.call_ok("get_watch_status", {{"projectId", "prj_none"}});
  EXPECT_EQ(idle["state"], "IDLE");
  EXPECT_EQ(idle["pending_paths"], 0);
  EXPECT_TRUE(idle["message"].is_null());
  EXPECT_EQ(archive.call_ok("list_watch_statuses"), Json::array());
  EXPECT_EQ(archive.call_ok("stop_watching", {{"projectId", "prj_none"}})["state"], "IDLE");
  EXPECT_EQ(statuses_of(archive, "prj_none").size(), 1u);  // stopping emits the IDLE status
}

TEST(WatchCommands, CreateStartsTheWatcherAndDeleteStopsIt) {
  StartedArchive archive;
  const std::string id = watched_project(archive, archive.make_folder("art"));
  const Json listed = archive.call_ok("list_watch_statuses");
  // ASSERT, since listed[0] is read next and must exist.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["project_id"], id);
  EXPECT_EQ(listed[0]["state"], "RECORDING");

  // Starting again answers the running watcher and emits nothing.
  const size_t emitted = statuses_of(archive, id).size();
  EXPECT_EQ(archive.call_ok("start_watching", {{"projectId", id}})["state"], "RECORDING");
  EXPECT_EQ(statuses_of(archive, id).size(), emitted);

  EXPECT_EQ(archive.call_ok("delete_project", {{"projectId", id}}), Json(nullptr));
  // Read without a wait: the IDLE status has to be out before delete_project returns.
  EXPECT_EQ(statuses_of(archive, id).back()["state"], "IDLE");
  EXPECT_EQ(archive.call_ok("list_watch_statuses"), Json::array());
}

// Waits until the project's vanished file waits in the departure queue.
bool wait_for_departure(StartedArchive& archive, const std::string& project_id) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    if (archive.state()->recorder->departures().pending(project_id) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A departure outlives neither its watcher nor its project: stopping and deleting drop it, so
// it cannot hold the other watchers' waits short for the rest of the process.
TEST(WatchCommands, StoppingOrDeletingDropsTheProjectsDepartures) {
  StartedArchive archive;
  for (const char* command : {"stop_watching", "delete_project"}) {
    // Each round has its own folder and project, so the second command does not start from what
    // the first one left behind.
    const std::string folder = archive.make_folder(std::string("art-") + command);
    testing::write_file(folder + "/a.png", "bytes");
    const std::string id = watched_project(archive, folder);
    // An unchanged count of 1 shows that the initial scan already has a.png on record. The removal
    // below is then the loss of a known file, which is what creates a departure.
    ASSERT_EQ(archive.call_ok("rescan_project", {{"projectId", id}})["unchanged"], 1);
    std::filesystem::remove(folder + "/a.png");
    // The departure must be seen waiting first, or the zero after the command would prove nothing.
    ASSERT_TRUE(wait_for_departure(archive, id)) << command;
    archive.call_ok(command, {{"projectId", id}});
    // Asked for this project's id right after the command returns, so the drop has to be part of
    // the command itself.
    EXPECT_EQ(archive.state()->recorder->departures().pending(id), 0u) << command;
  }
}

TEST(WatchCommands, StopAndStartAgain) {
  StartedArchive archive;
  const std::string folder = archive.make_folder("art");
  const std::string id = watched_project(archive, folder);
  EXPECT_EQ(archive.call_ok("stop_watching", {{"projectId", id}})["state"], "IDLE");
  EXPECT_EQ(archive.call_ok("get_watch_status", {{"projectId", id}})["state"], "IDLE");
  const Json started = archive.call_ok("start_watching", {{"projectId", id}});
  EXPECT_EQ(started["project_id"], id);
  // The new initial scan of an empty folder may already be over when the reply is built, so either
  // state is right.
  EXPECT_TRUE(started["state"] == "SCANNING" || started["state"] == "RECORDING");
}

TEST(WatchCommands, StartingOnAVanishedFolderIsTheFolderError) {
  StartedArchive archive;
  const std::string folder = archive.make_folder("gone");
  const std::string id = watched_project(archive, folder);
  // Stopped before the folder goes, so the removal is first met by the start command and not by a
  // running watcher.
  archive.call_ok("stop_watching", {{"projectId", id}});
  std::filesystem::remove_all(folder);
  // The project row still exists, so the failure is IO and not NOT_FOUND.
  EXPECT_EQ(failure_object(archive.call("start_watching", {{"projectId", id}}))["code"], "IO");
  EXPECT_EQ(archive.call_ok("get_watch_status", {{"projectId", id}})["state"], "IDLE");
  EXPECT_EQ(archive.call_ok("list_watch_statuses"), Json::array());
}

TEST(WatchCommands, RescanRecordsWhatIsThereWithoutActivityOrStatusChanges) {
  StartedArchive archive;
  const std::string folder = archive.make_folder("scanned");
  const Json created = archive.call_ok("create_project", {{"name", "p"}, {"rootPath", folder}});
  const std::string id = created["project"]["id"];
  ASSERT_TRUE(wait_for_state(archive, id, "RECORDING"));
  // With the watcher stopped, the rescan alone can record the files below, and no background
  // status or activity disturbs the two counts taken before it.
  archive.call_ok("stop_watching", {{"projectId", id}});
  testing::write_file(folder + "/a.png", "a");
  testing::write_file(folder + "/sub/b.png", "b");
  testing::write_file(folder + "/node_modules/c.png", "c");

  const size_t statuses = statuses_of(archive, id).size();
  const size_t activity = activity_count(archive);
  const Json summary = archive.call_ok("rescan_project", {{"projectId", id}});
  // Three files were written but two are seen: the one under node_modules is ignored and does not
  // count as skipped either. Comparing the dumped text also pins the names and order of the
  // fields.
  EXPECT_EQ(dump_json(summary),
            R"({"files_seen":2,"created":2,"modified":0,"deleted":0,"unchanged":0,"skipped":0})");
  EXPECT_EQ(statuses_of(archive, id).size(), statuses);
  EXPECT_EQ(activity_count(archive), activity);

  // Nothing changed on disk in between, so the same two files move from created to unchanged.
  const Json again = archive.call_ok("rescan_project", {{"projectId", id}});
  EXPECT_EQ(again["unchanged"], 2);
  EXPECT_EQ(again["created"], 0);
}

TEST(WatchCommands, StopAllWatchersEndsEveryProjectWithIdle) {
  StartedArchive archive;
  const std::string a = watched_project(archive, archive.make_folder("a"));
  const std::string b = watched_project(archive, archive.make_folder("b"));
  // Called on the manager directly. Both IDLE statuses are read without a wait, so they must have
  // been emitted by the time this returns.
  archive.state()->watchers->stop_all_watchers();
  EXPECT_EQ(statuses_of(archive, a).back()["state"], "IDLE");
  EXPECT_EQ(statuses_of(archive, b).back()["state"], "IDLE");
  EXPECT_EQ(archive.call_ok("list_watch_statuses"), Json::array());
}

}  // namespace
}  // namespace kelvoran
