/*
 * Starts an archive on a temporary folder and gives tests a synchronous way to use it. A call goes
 * to the dispatcher with a callback that fulfils a promise, and the calling thread blocks on the
 * matching future; call adds JSON arguments to this, and call_ok also parses the result. Objects
 * can be planted directly, bypassing the commands.
 */
#include "support/started_archive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "database/object_rows.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {

EngineSettings test_engine_settings() {
  EngineSettings settings = default_engine_settings();
  settings.vector_renderer_path = KELVORAN_TEST_SVG_RENDERER;
  return settings;
}

StartedArchive::StartedArchive(const EngineSettings& settings) : shell_(std::make_shared<FakeShell>()) {
  // temp_ and shell_ are declared before running_, so they exist by now and are destroyed after
  // it.
  auto started = setup_archive(shell_, temp_.sub("archive"), settings);
  if (!started) throw std::runtime_error("setup_archive failed: " + started.error().text);
  running_ = std::move(*started);
}

StartedArchive::~StartedArchive() {
  // Calls still in flight hold the state; wait (bounded) until they let go so the command
  // threads are never joined from one of their own tasks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running_.state && running_.state.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string StartedArchive::make_folder(const std::string& name) const {
  const std::string path = scratch(name);
  std::filesystem::create_directories(path);
  return path;
}

std::string StartedArchive::put_object(const std::string& bytes) {
  const std::string hash = sha256_hex(bytes);
  const std::string path = *object_path(state()->paths.objects, hash);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, bytes);
  // The file is complete before its row is written, so the row does not name missing bytes. The
  // lock is held until the function returns.
  auto lock = lock_database(*state()->database);
  EXPECT_TRUE(upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1));
  return hash;
}

CommandReply StartedArchive::call_raw(const std::string& name, const std::string& args_json, bool bytes_payload) {
  // Shared with the callback, because a reply may still arrive after the wait below has timed out
  // and this function has returned.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  CommandCall call{name, args_json, bytes_payload, [promise](CommandReply reply) { promise->set_value(std::move(reply)); }};
  // A false result counts as an unknown name and is answered at once instead of waiting for a
  // reply.
  if (!dispatch_command(state(), std::move(call))) return {ReplyKind::PlainText, command_not_found_text(name)};
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to " << name << " within 30 s";
    return {ReplyKind::PlainText, "(no reply)"};
  }
  return future.get();
}

CommandReply StartedArchive::call(const std::string& name, const Json& args) { return call_raw(name, dump_json(args)); }

Json StartedArchive::call_ok(const std::string& name, const Json& args) {
  const CommandReply reply = call(name, args);
  if (reply.kind != ReplyKind::Success) {
    // ADD_FAILURE marks the test as failed without stopping it, so the caller carries on with a
    // null value.
    ADD_FAILURE() << name << " failed: " << describe_reply(reply);
    return nullptr;
  }
  return Json::parse(reply.body);
}

std::string describe_reply(const CommandReply& reply) {
  switch (reply.kind) {
    case ReplyKind::Success: return "Success: " + reply.body;
    case ReplyKind::Failure: return "Failure: " + reply.body;
    case ReplyKind::PlainText: return "PlainText: " + reply.body;
  }
  return reply.body;
}

Json failure_object(const CommandReply& reply) {
  if (reply.kind != ReplyKind::Failure) return nullptr;
  return Json::parse(reply.body);
}

}  // namespace kelvoran::testing
