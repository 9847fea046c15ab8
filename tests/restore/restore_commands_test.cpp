// The restore commands through the dispatcher of a started archive: argument reading, replies,
// and the checks that a plan coming back from the page is held to.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "analysis/ingest/recorder.hpp"
#include "database/record_access.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

using testing::failure_object;
using testing::read_file;
using testing::StartedArchive;
using testing::write_file;

// Fixture shared by the tests below: a started archive holding one project over a fresh folder. A
// test usually calls record to store versions, plan to get a restore plan for one of them, then
// apply to send that plan back, perhaps altered. The helpers share root, project_id and age.
class RestoreCommands : public ::testing::Test {
 public:
  RestoreCommands() {
    root = archive.make_folder("project");
    project_id = archive.call_ok("create_project", {{"name", "P"}, {"rootPath", root}})["project"]["id"];
    // From here on root is the path as the archive stored it, so the WatchedProject that record
    // builds matches the project's own row even if the stored spelling differs from the one passed
    // in.
    root = archive.call_ok("get_project", {{"projectId", project_id}})["root_path"];
  }

  // Writes the file and makes sure it is recorded (by this call, or by the project's watcher
  // when one runs); returns the id of the version holding these bytes.
  std::string record(const std::string& key, const std::string& bytes) {
    write_file(root + "/" + key, bytes);
    // A distinct modification time per write, so recording reads the file again.
    std::filesystem::last_write_time(root + "/" + key,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(++age));
    // Recording directly spares the tests a wait for the watcher. Only an error counts as failure
    // here: a running watcher may have recorded the change already, which leaves this call nothing
    // to add.
    auto events = record_change(*archive.state()->recorder, WatchedProject{project_id, root}, key, false);
    EXPECT_TRUE(events) << events.error().display();
    // Taken only after record_change has returned, and held for both lookups, so the live file and
    // its newest version are read under one lock.
    auto lock = lock_database(*archive.state()->database);
    auto live = find_live_file_at_path(lock, project_id, key);
    EXPECT_TRUE(live && *live);
    // EXPECT_TRUE does not stop the function, so this return keeps the dereference below from
    // running on an error or an empty result.
    if (!live || !*live) return "";
    auto newest = latest_snapshot_of_file(lock, (*live)->id);
    // Comparing the hash shows that the newest version holds exactly these bytes and is not one
    // left by an earlier call for the same key.
    EXPECT_TRUE(newest && *newest && (*newest)->content_hash == sha256_hex(bytes));
    return newest && *newest ? (*newest)->id : "";
  }

  Json plan(const std::string& snapshot_id) {
    return archive.call_ok("plan_restore", {{"projectId", project_id}, {"snapshotId", snapshot_id}});
  }

  // Takes loose Json so that tests can send malformed plans, and returns the raw reply so that
  // refusals can be examined. A null copy_path leaves copyPath out of the arguments altogether.
  CommandReply apply(const Json& plan, const Json& mode, const Json& copy_path = nullptr) {
    Json args = {{"plan", plan}, {"mode", mode}};
    if (!copy_path.is_null()) args["copyPath"] = copy_path;
    return archive.call("apply_restore", args);
  }

  StartedArchive archive;
  std::string root;
  std::string project_id;
  // Hours subtracted from the current time for the next write. It is raised before use, so the
  // first file is dated one hour back and the second two, far enough apart that no two writes
  // share a time.
  int age = 0;
};

TEST_F(RestoreCommands, PlanAndApplyRoundTripThroughThePage) {
  const std::string first = record("a.png", "first");
  // Leaves "second" both on disk and as the newest version, which is why the plan for the older
  // version reports no conflict.
  record("a.png", "second");
  const Json planned = plan(first);
  EXPECT_EQ(planned["conflict"], "NONE");
  EXPECT_EQ(planned["detail"], "The file on disk matches the newest recorded version, so replacing it is understood.");

  const CommandReply reply = apply(planned, "IN_PLACE");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  const Json outcome = Json::parse(reply.body);
  std::vector<std::string> keys;
  // Keys are gathered in the order they appear, so the comparison below fixes the order of the
  // reply's members as well as their names.
  for (const auto& [k, v] : outcome.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "file_id", "mode", "written_path", "bytes_written",
                                            "verified_hash", "event_id", "snapshot_id"}));
  EXPECT_EQ(outcome["mode"], "IN_PLACE");
  EXPECT_EQ(outcome["bytes_written"], 5);
  EXPECT_EQ(read_file(root + "/a.png"), "first");
}

TEST_F(RestoreCommands, APlanIsReadAsAnObjectOrAsItsFifteenValues) {
  const std::string first = record("a.png", "first");
  Json planned = plan(first);

  // In array form a value is known only by its position, so this relies on the plan's members
  // being listed in the order the command reads them.
  Json as_array = Json::array();
  for (const auto& [k, v] : planned.items()) as_array.push_back(v);
  as_array[8] = Json::object({{"NONE", nullptr}});  // the conflict as a map
  CommandReply reply = apply(as_array, "COPY");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  // With no copyPath the copy goes beside the original, with ".restored" put before the extension.
  EXPECT_EQ(read_file(root + "/a.restored.png"), "first");

  // Absent optional members read as null; unknown members are ignored; order does not matter.
  Json reordered = Json::object();
  reordered["extra"] = 1;
  for (auto it = planned.items().begin(); it != planned.items().end(); ++it) {
    // These two are the optional members left out; the rest of the plan is carried over unchanged.
    if (it.key() != "current_hash" && it.key() != "current_size") reordered[it.key()] = it.value();
  }
  // A name of its own is given because the first copy already occupies a.restored.png.
  reply = apply(reordered, "COPY", "b.png");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
}

// The plan's text with its conflict written as a map whose one tag is given twice.
std::string repeated_conflict_tag(Json plan) {
  // A Json object cannot hold the same key twice, so the tag is written once here and doubled in
  // the dumped text.
  plan["conflict"] = Json::object({{"NONE", nullptr}});
  std::string text = dump_json(plan);
  const std::string single = R"("conflict":{"NONE":null})";
  // The search string must match the output of dump_json to the character, without spaces. If it
  // were not found, replace would be given npos and throw std::out_of_range.
  text.replace(text.find(single), single.size(), R"("conflict":{"NONE":null,"NONE":null})");
  return text;
}

TEST_F(RestoreCommands, UnreadableArgumentsAreRefusedBeforeAnythingRuns) {
  const std::string first = record("a.png", "first");
  const Json planned = plan(first);
  const std::string prefix = "invalid args `plan` for command `apply_restore`: ";
  // Each case pairs raw argument text with the exact refusal. Text is needed because duplicate
  // keys would be lost if the arguments were built as Json.
  const struct {
    std::string args;
    std::string text;
  } cases[] = {
      {R"({"mode": "COPY"})",
       "invalid args `plan` for command `apply_restore`: command apply_restore missing required key plan"},
      {fmt::format(R"({{"plan": {}}})", dump_json(planned)),
       "invalid args `mode` for command `apply_restore`: command apply_restore missing required key mode"},
      {fmt::format(R"({{"plan": {}, "mode": "MOVE"}})", dump_json(planned)),
       "invalid args `mode` for command `apply_restore`: unknown variant `MOVE`, expected one of `IN_PLACE`, `FORCE`, "
       "`COPY`"},
      {R"({"plan": [1, 2], "mode": "COPY"})", prefix + "invalid length 2, expected struct RestorePlan with 15 elements"},
      {R"({"plan": "x", "mode": "COPY"})", prefix + R"(invalid type: string "x", expected struct RestorePlan)"},
      {R"({"plan": {"project_id": "p", "project_id": "q"}, "mode": "COPY"})", prefix + "duplicate field `project_id`"},
      {fmt::format(R"({{"plan": {}, "mode": "COPY", "mode": "FORCE"}})", dump_json(planned)),
       "invalid args `mode` for command `apply_restore`: duplicate field `mode`"},
      {fmt::format(R"({{"plan": {}, "mode": "COPY"}})", repeated_conflict_tag(planned)),
       prefix + "duplicate field `NONE`"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = archive.call_raw("apply_restore", c.args);
    // Arguments that cannot be read are answered in plain text, unlike the failure object with a
    // code that comes back when readable arguments break a rule.
    EXPECT_EQ(reply.kind, ReplyKind::PlainText) << c.args;
    EXPECT_EQ(reply.body, c.text) << c.args;
  }
  // Only a.png is in the folder. Had one of the COPY cases run, its copy would be a second entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()), 1);
  // The conflict member: an unknown tag, a wrong type, a map of two members.
  const struct {
    Json conflict;
    std::string reason;
  } conflicts[] = {
      {"FINE",
       "unknown variant `FINE`, expected one of `NONE`, `TARGET_MODIFIED`, `TARGET_MISSING`, `PATH_REOCCUPIED`, "
       "`TARGET_NOT_A_FILE`, `CONTENT_UNAVAILABLE`"},
      {3, "invalid type: integer `3`, expected string or map"},
      {Json::object({{"NONE", nullptr}, {"TARGET_MISSING", nullptr}}), "invalid value: map, expected map with a single key"},
      {Json::object({{"NONE", 1}}), "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : conflicts) {
    // Starts again from the good plan each time, so the conflict member alone can cause the
    // refusal.
    Json crafted = planned;
    crafted["conflict"] = c.conflict;
    const CommandReply reply = apply(crafted, "COPY");
    EXPECT_EQ(reply.kind, ReplyKind::PlainText);
    EXPECT_EQ(reply.body, prefix + c.reason);
  }
  // Unlike current_hash and current_size, detail is required, so leaving it out is refused by
  // name.
  Json without_detail = planned;
  without_detail.erase("detail");
  EXPECT_EQ(apply(without_detail, "COPY").body, prefix + "missing field `detail`");
}

TEST_F(RestoreCommands, LengthsAreTestedEvenForArgumentsTheModeDoesNotUse) {
  const Json planned = plan(record("a.png", "first"));
  // One byte over the limit of 32768, in a mode that writes to the planned file and has no use for
  // a copy path.
  const CommandReply reply = apply(planned, "IN_PLACE", std::string(32769, 'c'));
  EXPECT_EQ(failure_object(reply)["code"], "INVALID");
  EXPECT_EQ(failure_object(reply)["message"], "invalid input: copy_path is too long: 32769 bytes, and the limit is 32768");
  EXPECT_EQ(read_file(root + "/a.png"), "first");
}

TEST_F(RestoreCommands, APlanNamingAnotherProjectIsRefused) {
  const std::string other_root = archive.make_folder("other");
  const std::string other = archive.call_ok("create_project", {{"name", "O"}, {"rootPath", other_root}})["project"]["id"];
  const Json planned = plan(record("a.png", "first"));
  Json crafted = planned;
  crafted["project_id"] = other;  // this version, claimed for the other project
  const CommandReply reply = apply(crafted, "COPY");
  EXPECT_EQ(failure_object(reply)["message"], "invalid input: that version belongs to a different project");
  // Nothing was written under the project named in the altered plan.
  EXPECT_TRUE(std::filesystem::is_empty(other_root));
}

TEST_F(RestoreCommands, ProjectRestoreCommandsNeedAnIntegerInstant) {
  record("a.png", "first");
  EXPECT_EQ(archive.call("preview_project_restore", {{"projectId", project_id}}).body,
            "invalid args `timestamp` for command `preview_project_restore`: command preview_project_restore missing "
            "required key timestamp");
  EXPECT_EQ(archive.call("apply_project_restore", {{"projectId", project_id}, {"timestamp", 1.5}}).body,
            "invalid args `timestamp` for command `apply_project_restore`: invalid type: floating point `1.5`, expected "
            "i64");
  // One byte over the limit of 128. The reply names the length, not an unknown project.
  EXPECT_EQ(failure_object(archive.call("preview_project_restore",
                                        {{"projectId", std::string(129, 'p')}, {"timestamp", 0}}))["message"],
            "invalid input: project_id is too long: 129 bytes, and the limit is 128");
  // Instant 0 lies before anything was recorded, so a.png counts as existing only now.
  const Json preview = archive.call_ok("preview_project_restore", {{"projectId", project_id}, {"timestamp", 0}});
  EXPECT_EQ(preview["exists_only_now"], 1);
  // Applying the same instant leaves that file alone: it is counted as untouched, neither removed
  // nor reported as a failure.
  const Json result = archive.call_ok("apply_project_restore", {{"projectId", project_id}, {"timestamp", 0}});
  EXPECT_EQ(result["untouched"], 1);
  EXPECT_EQ(result["failures"], Json::array());
}

TEST_F(RestoreCommands, ExportAsksForADestinationAndRepliesNullWhenCancelled) {
  const std::string version = record("photos/cat.png", "meow");
  // An empty answer stands for a cancelled chooser. It has to be queued before the command that
  // will ask for it.
  archive.shell().queue_answer(std::nullopt);
  const CommandReply cancelled = archive.call("export_snapshot", {{"snapshotId", version}});
  ASSERT_EQ(cancelled.kind, ReplyKind::Success);
  EXPECT_EQ(cancelled.body, "null");

  const std::string destination = archive.scratch("out/cat.png");
  archive.shell().queue_answer(destination);
  const Json exported = archive.call_ok("export_snapshot", {{"snapshotId", version}});
  EXPECT_EQ(exported, Json({{"destination", destination}, {"bytes", 4}}));
  EXPECT_EQ(read_file(destination), "meow");
  // The chooser was opened in both calls, including the one that was cancelled.
  EXPECT_EQ(archive.shell().chooser_titles(), (std::vector<std::string>{"Export this version", "Export this version"}));
}

TEST_F(RestoreCommands, TheWatcherRecordsNothingMoreAfterARestore) {
  const Json status = archive.call_ok("start_watching", {{"projectId", project_id}});
  ASSERT_NE(status["state"], "IDLE") << status;
  const std::string first = record("a.png", "first");
  record("a.png", "second");
  const Json planned = plan(first);
  // Counts all event rows, or gives -1 if the query fails.
  const auto events = [&] {
    auto lock = lock_database(*archive.state()->database);
    return query_int(lock.connection(), "SELECT COUNT(*) FROM events").value_or(-1);
  };
  // Quiet means that no path waits in the watcher and no marker for the recorder's own writes is
  // left.
  const auto settled = [&] {
    const Json now = archive.call_ok("get_watch_status", {{"projectId", project_id}});
    return now["pending_paths"] == 0 && archive.state()->recorder->own_writes().size() == 0;
  };
  // One deadline serves all three waits in this test, so together they last about 30 seconds at
  // most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Counted only once things are quiet; otherwise late events from the two record calls could be
  // mistaken for events caused by the restore.
  const int64_t before = events();

  const CommandReply reply = apply(planned, "IN_PLACE");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  // The restore adds its one event before it replies, so this row does not depend on the watcher.
  EXPECT_EQ(events(), before + 1);
  // The watcher sees the write, absorbs it through the marker, and records nothing of its own.
  while (archive.state()->recorder->own_writes().size() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(archive.state()->recorder->own_writes().size(), 0u) << "the watcher never recorded the restored file";
  while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(events(), before + 1);
  EXPECT_EQ(read_file(root + "/a.png"), "first");
}

// A copy typed with a leading slash lands at the key without it. The watcher, which reports the
// written file under that key, must find the restore's marker and record nothing more.
TEST_F(RestoreCommands, ACopyToALeadingSlashNameIsRecordedOnceByTheRestoreAlone) {
  // The project is already being watched without a start_watching call. If it were idle, the
  // checks below could not show how the watcher treats the copy.
  ASSERT_NE(archive.call_ok("get_watch_status", {{"projectId", project_id}})["state"], "IDLE");
  const std::string first = record("a.png", "first");
  // Returns the event types stored for exactly this path, oldest first, so comparing with a
  // one-element list also rules out extra rows.
  const auto rows_at = [&](const std::string& key) {
    auto lock = lock_database(*archive.state()->database);
    auto statement = lock.prepare("SELECT event_type FROM events WHERE new_path = ?1 ORDER BY rowid");
    EXPECT_TRUE(statement && statement->bind_text(1, key));
    std::vector<std::string> types;
    while (statement && statement->step().value_or(false)) types.push_back(statement->column_text(0));
    return types;
  };
  const CommandReply reply = apply(plan(first), "COPY", "/name.txt");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["written_path"], "name.txt");
  EXPECT_EQ(read_file(root + "/name.txt"), "first");
  EXPECT_EQ(rows_at("name.txt"), std::vector<std::string>{"RESTORE"});

  // A file written after the copy settles after it: once the watcher has recorded it and holds
  // nothing back, it has dealt with the copy too.
  write_file(root + "/later.txt", "later");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // An empty pending count alone proves little, since the watcher may not have noticed later.txt
  // yet. The CREATE row shows that it has.
  const auto settled = [&] {
    return rows_at("later.txt") == std::vector<std::string>{"CREATE"} &&
           archive.call_ok("get_watch_status", {{"projectId", project_id}})["pending_paths"] == 0;
  };
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stops the test on a timeout, because the checks below mean nothing until the watcher has
  // caught up.
  ASSERT_TRUE(settled());
  EXPECT_EQ(rows_at("name.txt"), std::vector<std::string>{"RESTORE"});
  EXPECT_TRUE(rows_at("/name.txt").empty());
  EXPECT_EQ(archive.state()->recorder->own_writes().size(), 0u);
}

// The activity batches the page received that mention the event.
std::vector<Json> batches_with(StartedArchive& archive, const std::string& event_id) {
  std::vector<Json> found;
  for (const auto& event : archive.shell().events()) {
    if (event.name != "kelvoran://activity") continue;
    Json batch = Json::parse(event.payload);
    for (const auto& e : batch["events"]) {
      // The whole batch is added once for each matching event, so a size of 1 in the tests shows
      // that the event was sent once, in a single batch.
      if (e["id"] == event_id) found.push_back(batch);
    }
  }
  return found;
}

TEST_F(RestoreCommands, AnAppliedRestoreReachesThePageAsActivity) {
  // With the watcher stopped, events come only from record's direct calls and from the restore, so
  // batches do not depend on timing.
  archive.call_ok("stop_watching", {{"projectId", project_id}});
  const std::string first = record("a.png", "first");
  record("a.png", "second");

  const CommandReply reply = apply(plan(first), "IN_PLACE");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  const std::string event_id = Json::parse(reply.body)["event_id"];
  const auto batches = batches_with(archive, event_id);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["project_id"], project_id);
  ASSERT_EQ(batches[0]["events"].size(), 1u);
  EXPECT_EQ(batches[0]["events"][0]["event_type"], "RESTORE");
  EXPECT_EQ(batches[0]["events"][0]["evidence"], "RESTORE");
}

TEST_F(RestoreCommands, AForcedRestoreListsTheReplacedContentsVersionFirst) {
  archive.call_ok("stop_watching", {{"projectId", project_id}});
  const std::string first = record("a.png", "first");
  record("a.png", "second");
  // Written without record, so the bytes on disk differ from the newest version, "second", and the
  // plan reports TARGET_MODIFIED.
  write_file(root + "/a.png", "edited outside, never recorded");
  const Json planned = plan(first);
  ASSERT_EQ(planned["conflict"], "TARGET_MODIFIED");

  const CommandReply reply = apply(planned, "FORCE");
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  const std::string event_id = Json::parse(reply.body)["event_id"];
  const auto batches = batches_with(archive, event_id);
  ASSERT_EQ(batches.size(), 1u);
  const Json& events = batches[0]["events"];
  // Forcing first records the unrecorded bytes as a MODIFY, so they are kept as a version, and
  // then records the RESTORE. Both reach the page in one batch, in that order.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event_type"], "MODIFY");
  EXPECT_EQ(events[1]["event_type"], "RESTORE");
  // The event_id in the reply names the restore itself, not the event for the replaced contents.
  EXPECT_EQ(events[1]["id"], event_id);
}

}  // namespace
}  // namespace kelvoran
