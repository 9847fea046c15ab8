// Selecting commands by name, the command set, threads and reply order.
#include "ipc/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/thread_name.hpp"
#include "ipc/commands/command_table.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

using testing::describe_reply;
using testing::failure_object;
using testing::StartedArchive;

// The counts are written by hand, so adding or removing a command, or changing its kind, means
// updating the numbers here as well.
TEST(CommandTable, HoldsTheWholeCommandSet) {
  const auto table = command_table();
  EXPECT_EQ(table.size(), 76u);
  std::set<std::string_view> names;
  size_t sync = 0;
  size_t shortest = 100, longest = 0;
  for (const auto& entry : table) {
    names.insert(entry.name);
    if (entry.kind == CommandKind::Sync) ++sync;
    shortest = std::min(shortest, entry.name.size());
    longest = std::max(longest, entry.name.size());
    // Compares addresses: the lookup must return this very entry. With a repeated name, one of the
    // two entries would fail here.
    EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  }
  EXPECT_EQ(names.size(), 76u) << "names repeat";
  // compare_snapshots decodes and diffs on the worker pool, off the command thread.
  // So do retention, collection, the audit and the memory report, which walk the store.
  EXPECT_EQ(sync, 36u);
  // The remainder of the table: 76 - 36 = 40 commands that are not Sync.
  EXPECT_EQ(table.size() - sync, 40u);
  EXPECT_EQ(find_command("compare_snapshots")->kind, CommandKind::Async);
  EXPECT_EQ(shortest, 11u);
  EXPECT_EQ(longest, 25u);
  // Names from both ends of the length range: the first three have 11 bytes, the last has 25. An
  // error at either bound of a length check would lose one of them.
  for (const char* name : {"audit_store", "get_project", "plan_repair", "get_project_relationships"}) {
    EXPECT_NE(find_command(name), nullptr) << name;
  }
}

TEST(Dispatcher, NamesThatAreNotCommandsAreNotHandledAndGetNoReply) {
  StartedArchive archive;
  // Near misses of real names, which must match byte for byte. The last one is built with an
  // explicit length of 12 to keep its trailing NUL; without the length it would become
  // get_project, a real command.
  const std::string not_commands[] = {
      "list_proj",       // 9 bytes: outside the length range
      "get_projects",    // 12 bytes, no such name
      "List_projects",   // case differs
      "list_projects ",  // trailing space
      " list_projects",  // leading space
      "list_project",    // a prefix
      "",                // empty
      "get_project_relationshipsX",  // 26 bytes
      std::string("get_project\0", 12),
  };
  for (const auto& name : not_commands) {
    std::atomic<int> replies{0};
    // An unknown name is reported through the return value alone, and the reply callback must stay
    // uncalled.
    const bool handled =
        dispatch_command(archive.state(), {name, "{}", false, [&](CommandReply) { replies.fetch_add(1); }});
    EXPECT_FALSE(handled) << "'" << name << "'";
    EXPECT_EQ(replies.load(), 0);
  }
  EXPECT_EQ(command_not_found_text("get_projects"), "Command get_projects not found");
}

TEST(Dispatcher, CommandsNotYetAvailableAnswerAnInternalFailure) {
  StartedArchive archive;
  size_t checked = 0;
  for (const auto& entry : command_table()) {
    // An empty handler marks a command that is listed but not built. Commands with a handler are
    // skipped, so none of them runs here.
    if (entry.handler) continue;
    // Sent without arguments: the answer must be the unavailable failure even for a command that
    // would otherwise require keys.
    const CommandReply reply = archive.call(std::string(entry.name), Json::object());
    ASSERT_EQ(reply.kind, ReplyKind::Failure) << entry.name << ": " << describe_reply(reply);
    const Json expected = {{"code", "INTERNAL"},
                           {"message", "internal error: " + std::string(entry.name) + " is not available in this build"}};
    EXPECT_EQ(failure_object(reply), expected);
    ++checked;
  }
  // With no such command left the loop has checked nothing, so the test reports itself as skipped
  // and not as passed.
  if (checked == 0) GTEST_SKIP() << "every command is built";
}

TEST(Dispatcher, SynchronousCommandsRunOnTheCommandThreadAndReplyInCallOrder) {
  StartedArchive archive;
  constexpr int kCalls = 300;
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::string> threads;
  std::atomic<int> done{0};
  const char* names[] = {"get_engine_info", "list_projects", "get_project", "get_project_stats"};
  // Cycles through the four names, 75 calls each, so that the order must hold across different
  // commands and not just within one.
  for (int i = 0; i < kCalls; ++i) {
    const std::string name = names[i % 4];
    // i is captured by value because the loop moves on before the reply may come. Every call gets
    // the same arguments, and the reply's content is ignored, so a failure for the project prj_x
    // counts as a reply too.
    const bool handled = dispatch_command(archive.state(), {name, R"({"projectId": "prj_x"})", false, [&, i](CommandReply) {
                                                              std::lock_guard lock(mutex);
                                                              order.push_back(i);
                                                              threads.insert(current_thread_name());
                                                              // Raised last, after the order and the thread name
                                                              // are recorded, so a count of 300 means all the
                                                              // records are in.
                                                              done.fetch_add(1);
                                                            }});
    ASSERT_TRUE(handled);
  }
  // A lost reply ends the wait after 30 seconds and then fails the size check, where an unbounded
  // loop would hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done.load() < kCalls && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(mutex);
  // Must stop the test on a mismatch, as the loop below indexes order up to kCalls - 1.
  ASSERT_EQ(order.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(threads, (std::set<std::string>{"kelvoran-command"}));
}

TEST(Dispatcher, AsynchronousCommandsRunOnTheWorkerPoolEachWithItsOwnReply) {
  StartedArchive archive;
  // Both answers are queued before any command starts, since each select_folder call takes one of
  // them.
  archive.shell().queue_answer(std::string("/first"));
  archive.shell().queue_answer(std::string("/second"));
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::set<std::string> threads;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dispatch_command(archive.state(), {"select_folder", "{}", false, [&](CommandReply reply) {
                                                     // The two replies may arrive on different workers at
                                                     // once, so the shared containers are only touched
                                                     // under the mutex.
                                                     std::lock_guard lock(mutex);
                                                     bodies.push_back(reply.body);
                                                     threads.insert(current_thread_name());
                                                   }}));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      // The inner block releases the lock before the sleep; holding it through the sleep would
      // keep the replies waiting.
      std::lock_guard lock(mutex);
      if (bodies.size() == 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 2u);
  // Compared as sets because either worker may finish first. Two bodies that form this set of two
  // mean neither answer was delivered twice. The inner quotes belong to the JSON strings.
  EXPECT_EQ(std::set<std::string>(bodies.begin(), bodies.end()), (std::set<std::string>{R"("/first")", R"("/second")"}));
  // Only the prefix is checked, as which worker takes a call is not fixed.
  for (const auto& t : threads) EXPECT_TRUE(t.starts_with("kelvoran-async")) << t;
}

TEST(Dispatcher, ArgumentsAreReadBeforeTheCommandRuns) {
  StartedArchive archive;
  struct Case {
    const char* args;
    ReplyKind kind;
    const char* body;
  };
  // Lengths exactly at the limit of 128 bytes and one past it.
  const std::string id128(128, 'a');
  const std::string id129(129, 'a');
  // A missing key, a value of the wrong type, and a key in the wrong spelling. project_id is not
  // accepted for projectId, so the third case gets the same text as the first.
  const Case cases[] = {
      {"{}", ReplyKind::PlainText,
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
      {R"({"projectId": 12})", ReplyKind::PlainText,
       "invalid args `projectId` for command `get_project`: invalid type: integer `12`, expected a string"},
      {R"({"project_id": "prj_x"})", ReplyKind::PlainText,
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = archive.call_raw("get_project", c.args);
    EXPECT_EQ(reply.kind, c.kind) << c.args << ": " << describe_reply(reply);
    EXPECT_EQ(reply.body, c.body);
  }

  // The id is a proper string, so reading it succeeds and the length check refuses it with a
  // structured failure. That message names the field project_id, unlike the argument errors above,
  // which use projectId.
  const CommandReply too_long = archive.call("get_project", {{"projectId", id129}});
  EXPECT_EQ(failure_object(too_long),
            Json({{"code", "INVALID"},
                  {"message", "invalid input: project_id is too long: 129 bytes, and the limit is 128"}}));
  // 128 bytes pass the length check and reach the lookup, which shows that the limit is inclusive.
  const CommandReply at_limit = archive.call("get_project", {{"projectId", id128}});
  EXPECT_EQ(failure_object(at_limit), Json({{"code", "NOT_FOUND"}, {"message", "project " + id128 + " not found"}}));

  // The last argument marks the payload as bytes. The refusal names the payload kind and does not
  // complain about invalid JSON.
  const CommandReply bytes = archive.call_raw("get_project", "\x89PNG", true);
  EXPECT_EQ(bytes.kind, ReplyKind::PlainText);
  EXPECT_EQ(bytes.body, "command get_project expected a value for key projectId but the IPC call used a bytes payload");
  // A command without arguments does not care how its payload came.
  EXPECT_EQ(archive.call_raw("list_projects", "\x89PNG", true).kind, ReplyKind::Success);
}

TEST(Dispatcher, ArgumentsThatAreNotJsonTextAreRefusedNeverReadAsEmpty) {
  StartedArchive archive;
  // Two refusals with different texts: input that fails to parse, including lone surrogates and a
  // raw 0xff byte that is not UTF-8, and input such as [] that parses but is not an object.
  // list_projects takes no arguments and still refuses both.
  const struct {
    const char* command;
    std::string args;
    const char* body;
  } cases[] = {
      // A lone surrogate in a key the command does not even read.
      {"list_projects", R"({"\ud800": 1})", "invalid args for command list_projects: the arguments are not valid JSON text"},
      {"get_project", R"({"projectId": "prj_x", "other": "\udc00"})",
       "invalid args for command get_project: the arguments are not valid JSON text"},
      {"get_project", "{\"projectId\": \"\xff\"}", "invalid args for command get_project: the arguments are not valid JSON text"},
      {"list_projects", "{", "invalid args for command list_projects: the arguments are not valid JSON text"},
      {"list_projects", "", "invalid args for command list_projects: the arguments are not valid JSON text"},
      {"list_projects", "[]", "invalid args for command list_projects: the arguments must be an object"},
      {"list_projects", "\"text\"", "invalid args for command list_projects: the arguments must be an object"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = archive.call_raw(c.command, c.args);
    EXPECT_EQ(reply.kind, ReplyKind::PlainText) << c.args << ": " << describe_reply(reply);
    EXPECT_EQ(reply.body, c.body) << c.args;
  }
}

}  // namespace
}  // namespace kelvoran
