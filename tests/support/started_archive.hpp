#pragma once
// A started archive in a temporary folder, as the window has it once start-up succeeded:
// setup_archive with a FakeShell, on "<temp>/archive". For tests of any subsystem that needs
// AppState, the database, or the command dispatcher.
#include <memory>
#include <string>

#include "core/json.hpp"
#include "ipc/commands/dispatcher.hpp"
#include "ipc/state/setup.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::testing {

// The program's settings with the vector renderer of this build.
EngineSettings test_engine_settings();

class StartedArchive {
 public:
  explicit StartedArchive(const EngineSettings& settings = test_engine_settings());
  ~StartedArchive();
  StartedArchive(const StartedArchive&) = delete;
  StartedArchive& operator=(const StartedArchive&) = delete;

  const AppStateHandle& state() const { return running_.state; }
  FakeShell& shell() { return *shell_; }
  const std::string& data_dir() const { return state()->paths.data_dir; }
  // Waits until every log line queued so far is in the archive's log files.
  void flush_log() { running_.log_guard->flush(); }
  // A scratch folder beside the archive, for project folders and other files of a test.
  std::string scratch(const std::string& name) const { return temp_.sub("scratch/" + name); }
  // Creates scratch(name) as a folder (with parents) and returns its path.
  std::string make_folder(const std::string& name) const;
  // Stores `bytes` as an object of the archive's store with its `objects` row; returns the hash.
  std::string put_object(const std::string& bytes);

  // Dispatches a call and waits for its one reply (the test fails after 30 s without one).
  // An unknown name gives the shell's plain-text "Command {name} not found".
  CommandReply call(const std::string& name, const Json& args = Json::object());
  CommandReply call_raw(const std::string& name, const std::string& args_json, bool bytes_payload = false);

  // The success value of a call, parsed; the test fails when the reply is anything else.
  Json call_ok(const std::string& name, const Json& args = Json::object());

 private:
  TempDir temp_;
  std::shared_ptr<FakeShell> shell_;
  RunningArchive running_;
};

// The reply in readable form for failure messages: "Success: {...}".
std::string describe_reply(const CommandReply& reply);

// The {"code","message"} object of a Failure reply (null for other kinds).
Json failure_object(const CommandReply& reply);

}  // namespace kelvoran::testing
