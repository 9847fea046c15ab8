// The history commands through the dispatcher of a started archive: argument reading, the
// identifier limits and the reply forms.
#include "ipc/commands/history_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ipc/commands/dispatcher.hpp"
#include "replay/event_timeline.hpp"
#include "replay/history_cache.hpp"
#include "replay/project_stats.hpp"

#include "history_builder.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

using testing::failure_object;
using testing::StartedArchive;

// The members depend on their order: build refers to the database of the started archive, and
// project is inserted through build. Rows therefore go straight into the database that the
// commands read.
class HistoryCommands : public ::testing::Test {
 protected:
  StartedArchive archive;
  testing::HistoryBuilder build{*archive.state()->database};
  std::string project = build.project("p");
};

// The limit counts bytes and is inclusive: 128 passes and 129 is refused. The argument is sent
// under its camelCase key, while the message names the snake_case field.
TEST_F(HistoryCommands, IdentifiersOfMoreThan128BytesAreRefusedBeforeAnyRead) {
  const std::string at_limit(128, 'p');
  const std::string over(129, 'p');
  struct Case {
    const char* command;
    const char* key;
    const char* field;
    // Other arguments the command requires, such as the timestamp of get_project_state_at; without
    // them the call would fail on reading its arguments and never show the length check.
    Json extra;
  };
  const std::vector<Case> cases = {
      {"get_project_events", "projectId", "project_id", Json::object()},
      {"get_timeline", "projectId", "project_id", Json::object()},
      {"get_event_timestamps", "projectId", "project_id", Json::object()},
      {"get_project_files", "projectId", "project_id", Json::object()},
      {"get_file_history", "fileId", "file_id", Json::object()},
      {"get_snapshot", "snapshotId", "snapshot_id", Json::object()},
      {"get_snapshot_preview", "snapshotId", "snapshot_id", Json::object()},
      {"get_snapshot_media", "snapshotId", "snapshot_id", Json::object()},
      {"get_project_state_at", "projectId", "project_id", Json{{"timestamp", 5}}},
      {"get_project_evolution", "projectId", "project_id", Json::object()},
      {"get_project_relationships", "projectId", "project_id", Json::object()},
  };
  for (const auto& c : cases) {
    Json args = c.extra;
    args[c.key] = over;
    const auto refused = archive.call(c.command, args);
    EXPECT_EQ(failure_object(refused),
              (Json{{"code", "INVALID"},
                    {"message", std::string("invalid input: ") + c.field + " is too long: 129 bytes, and the limit is 128"}}))
        << c.command;
    // At the limit the identifier is accepted but matches no row. Depending on the command that is
    // a NOT_FOUND failure or a successful reply, and both show that the length was not the
    // obstacle.
    args[c.key] = at_limit;
    const auto answered = archive.call(c.command, args);
    if (answered.kind == ReplyKind::Failure) EXPECT_EQ(failure_object(answered)["code"], "NOT_FOUND") << c.command;
    else EXPECT_EQ(answered.kind, ReplyKind::Success) << c.command;
  }
}

// Arguments that cannot be read are answered with plain text, unlike the failure objects with a
// code and message that a refused value gets.
TEST_F(HistoryCommands, ArgumentsOfTheWrongKindGetTheReadersText) {
  const auto missing = archive.call("get_project_state_at", {{"projectId", project}});
  EXPECT_EQ(missing.kind, ReplyKind::PlainText);
  EXPECT_EQ(missing.body, "invalid args `timestamp` for command `get_project_state_at`: command get_project_state_at "
                          "missing required key timestamp");
  // A bucket count must be an unsigned integer: a negative number, a fraction and a string of
  // digits are each refused, not converted.
  for (const Json& bad : {Json(-1), Json(1.5), Json("8")}) {
    const auto refused = archive.call("get_timeline", {{"projectId", project}, {"buckets", bad}});
    EXPECT_EQ(refused.kind, ReplyKind::PlainText) << bad;
    EXPECT_TRUE(refused.body.starts_with("invalid args `buckets` for command `get_timeline`: ")) << refused.body;
  }
  // An explicit null for an optional argument is read like an absent one.
  const auto null_limit = archive.call("get_project_events", {{"projectId", project}, {"limit", nullptr}});
  EXPECT_EQ(null_limit.kind, ReplyKind::Success);
}

TEST_F(HistoryCommands, RepliesCarryTheirShapes) {
  const auto f = build.file(project, {.path = "a.png", .created_at = 10});
  const auto s = build.snapshot(f, testing::hash_of("a"), 10, 3, true, "png");
  build.event(project, f, {.type = EventType::CREATE, .at = 10, .new_path = "a.png", .snapshot_id = s});
  EXPECT_EQ(archive.call_ok("get_project_events", {{"projectId", project}}).size(), 1u);
  EXPECT_EQ(archive.call_ok("get_event_timestamps", {{"projectId", project}}), Json::array({10}));
  EXPECT_EQ(archive.call_ok("get_timeline", {{"projectId", project}, {"buckets", 8}})["buckets"].size(), 8u);
  // Listing the files of an unknown project gives an empty array, not a NOT_FOUND.
  EXPECT_EQ(archive.call_ok("get_project_files", {{"projectId", "prj_nothing"}}), Json::array());
  const Json state = archive.call_ok("get_project_state_at", {{"projectId", project}, {"timestamp", 10}});
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["snapshot_id"], s);
  // The state includes events at the requested instant: the file created at 10 is there at 10 and
  // not yet at 9.
  EXPECT_EQ(archive.call_ok("get_project_state_at", {{"projectId", project}, {"timestamp", 9}}), Json::array());
  const Json evolution = archive.call_ok("get_project_evolution", {{"projectId", project}});
  EXPECT_EQ(evolution["lanes"][0]["file_id"], f);
  EXPECT_EQ(evolution["total_events"], 1);
  const Json relations = archive.call_ok("get_project_relationships", {{"projectId", project}});
  EXPECT_EQ(relations["relationships"], Json::array());
  EXPECT_EQ(relations["truncated"], false);
  EXPECT_EQ(failure_object(archive.call("get_snapshot", {{"snapshotId", "snp_x"}})),
            (Json{{"code", "NOT_FOUND"}, {"message", "snapshot snp_x not found"}}));
  // The snapshot row says stored, but the builder put no object in the store. The command still
  // succeeds and gives the reason inside its reply.
  EXPECT_EQ(archive.call_ok("get_snapshot_media", {{"snapshotId", s}})["unavailable_reason"],
            "The stored content for this version is missing from the object store.");
}

TEST_F(HistoryCommands, SearchReadsItsQueryObject) {
  build.file(project, {.path = "found.png", .created_at = 1});
  // A null event_type and an unknown key are both accepted, so the refusals further down come from
  // the one field each of them changes.
  const Json query = {{"project_id", project}, {"text", "found"}, {"include_deleted", false}, {"limit", 10},
                      {"event_type", nullptr}, {"other", "ignored"}};
  const Json result = archive.call_ok("search_history", {{"query", query}});
  EXPECT_EQ(result["hits"].size(), 1u);

  Json no_limit = query;
  // limit has no default in this command; leaving it out is a reading error that names the field.
  no_limit.erase("limit");
  const auto missing = archive.call("search_history", {{"query", no_limit}});
  EXPECT_EQ(missing.kind, ReplyKind::PlainText);
  EXPECT_NE(missing.body.find("missing field `limit`"), std::string::npos) << missing.body;

  Json fractional = query;
  fractional["limit"] = 2.5;
  EXPECT_EQ(archive.call("search_history", {{"query", fractional}}).kind, ReplyKind::PlainText);
  Json unknown_type = query;
  unknown_type["event_type"] = "MOVE";
  EXPECT_EQ(archive.call("search_history", {{"query", unknown_type}}).kind, ReplyKind::PlainText);

  // Sent as raw text because a Json object cannot hold the same key twice.
  const auto twice = archive.call_raw(
      "search_history", R"({"query":{"project_id":"p","text":"a","text":"b","include_deleted":true,"limit":1}})");
  EXPECT_EQ(twice.kind, ReplyKind::PlainText);
  EXPECT_NE(twice.body.find("duplicate field `text`"), std::string::npos) << twice.body;

  Json long_text = query;
  // One byte over the limit. The query reads correctly, so the refusal is a failure object with a
  // message and not plain text. The text and the extension may have 4096 bytes, the project id
  // 128.
  long_text["text"] = std::string(4097, 'x');
  EXPECT_EQ(failure_object(archive.call("search_history", {{"query", long_text}}))["message"],
            "invalid input: query.text is too long: 4097 bytes, and the limit is 4096");
  Json long_extension = query;
  long_extension["extension"] = std::string(4097, 'x');
  EXPECT_EQ(failure_object(archive.call("search_history", {{"query", long_extension}}))["message"],
            "invalid input: query.extension is too long: 4097 bytes, and the limit is 4096");
  Json long_project = query;
  long_project["project_id"] = std::string(129, 'p');
  EXPECT_EQ(failure_object(archive.call("search_history", {{"query", long_project}}))["message"],
            "invalid input: query.project_id is too long: 129 bytes, and the limit is 128");
}

// While the history mirror is being loaded in the background (start-up loads the project shown
// first), the page's loads for a project and the quick calls sent meanwhile do not queue on the
// command thread behind that load: the timeline is read from the instants and the database, the
// counts on a connection of their own, and they answer as the database does.
TEST_F(HistoryCommands, ReadsDoNotQueueBehindTheMirrorsBackgroundLoad) {
  // A second project whose load can be held open while project itself is still not loaded.
  const std::string other = build.project("q");
  int64_t at = 1000;
  for (int i = 0; i < 30; ++i) {
    const auto f = build.file(project, {.path = "f" + std::to_string(i) + ".png", .created_at = at});
    // The labels i % 7 repeat seven contents over 30 snapshots, and every fourth one from i = 0 is
    // not stored, 8 in all, so the counts compared at the end cover duplicates and unstored
    // versions.
    const auto s = build.snapshot(f, testing::hash_of(std::to_string(i % 7)), at, 10 + i % 3, i % 4 != 0, "png");
    build.event(project, f, {.type = EventType::CREATE, .at = at, .new_path = "f.png", .snapshot_id = s});
    at += 37;
  }
  const AppStateHandle& state = archive.state();
  // A load apart from the lock held open: the background load of `project` waits behind it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  // The callback given to warm reports that the load has begun and then blocks until release is
  // set, which keeps the load of other unfinished for as long as the test needs.
  std::thread held([&] {
    (void)state->history->warm(other, [&] {
      holding.set_value();
      released.wait();
    });
  });
  // Without this wait the background load could start first and finish before the calls are sent.
  holding.get_future().wait();
  state->history->warm_in_background(project);
  // The precondition of the whole test: if nothing were loading now, quick answers would prove
  // nothing.
  ASSERT_TRUE(state->history->loading_in_background());

  struct Pending {
    std::promise<CommandReply> reply;
    // Declared after reply because its initialiser takes the future from it.
    std::future<CommandReply> answer = reply.get_future();
  };
  auto send = [&](const std::string& name, const Json& args) {
    // Shared with the reply callback, so the promise is still there whenever the dispatcher
    // answers.
    auto pending = std::make_shared<Pending>();
    EXPECT_TRUE(dispatch_command(state, {name, dump_json(args), false,
                                         [pending](CommandReply r) { pending->reply.set_value(std::move(r)); }}));
    return pending;
  };
  const Json for_project = {{"projectId", project}};
  auto stats = send("get_project_stats", for_project);
  auto timeline = send("get_timeline", Json{{"projectId", project}, {"buckets", 180}});
  auto timestamps = send("get_event_timestamps", for_project);
  auto events = send("get_project_events", Json{{"projectId", project}, {"limit", 400}});
  auto projects = send("list_projects", Json::object());
  for (auto* quick : {&timeline, &timestamps, &events, &projects, &stats}) {
    // release is not set yet, so a call waiting for the load could not finish however long it was
    // given; the 20 seconds only allow for a slow machine.
    ASSERT_EQ((*quick)->answer.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a call waited for the mirror's load";
  }
  const CommandReply drawn = timeline->answer.get();
  ASSERT_EQ(drawn.kind, ReplyKind::Success) << drawn.body;
  for (auto* quick : {&timestamps, &events, &projects}) EXPECT_EQ((*quick)->answer.get().kind, ReplyKind::Success);
  const CommandReply counted = stats->answer.get();
  {
    auto lock = lock_database(*state->database);
    // The reference is built without a cache. The command used the real clock, so the full_end of
    // its reply is passed as now; the events, at 1000 to 2073, are far older and do not set that
    // end. The two texts can then be compared byte for byte.
    auto reference = build_timeline(lock, nullptr, {project, 180, std::nullopt, std::nullopt},
                                    Json::parse(drawn.body)["full_end"].get<int64_t>());
    ASSERT_TRUE(reference);
    EXPECT_EQ(drawn.body, write_timeline(*reference));
  }
  // Set only after all five answers are in. The held thread can return from its callback now, and
  // the join would never finish without this.
  release.set_value();
  held.join();
  ASSERT_EQ(counted.kind, ReplyKind::Success) << counted.body;
  auto lock = lock_database(*state->database);
  // The counts were answered during the load and must equal those computed straight from the
  // database, down to the serialized text.
  auto reference = project_stats_from_database(lock, project);
  ASSERT_TRUE(reference);
  EXPECT_EQ(counted.body, dump_json(serialize_project_stats(*reference)));
  EXPECT_EQ(Json::parse(counted.body)["event_count"], 30);
}

}  // namespace
}  // namespace kelvoran
