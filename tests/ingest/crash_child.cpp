// The real engine, watching one project until it is killed. Used by the crash test.
// Arguments: archive folder, project id.
// Runs start-up as the window does (setup_archive), starts the project's watcher and prints one
// JSON line per event the engine reports as committed ({"event", "snapshot"}), after a first
// line {"ready": true}. It never ends by itself; the test kills it.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "child_lines.hpp"
#include "core/json.hpp"
#include "core/shell_port.hpp"
#include "database/record_access.hpp"
#include "ipc/state/setup.hpp"
#include "watcher/watcher_manager.hpp"

using namespace kelvoran;

namespace {

using testing::print_line;

// Activity reaches the page only after its transaction committed: every event in it is one the
// archive must still hold after any kill.
class ReportingShell final : public ShellPort {
 public:
  Status emit_event(std::string_view name, const std::string& payload) override {
    if (name != "kelvoran://activity") return {};
    const Json batch = Json::parse(payload, nullptr, false);
    if (batch.is_discarded()) return {};
    for (const Json& event : batch["events"]) {
      print_line({{"event", event["id"]}, {"snapshot", event.value("snapshot_id", Json(nullptr))}});
    }
    return {};
  }
  void show_message(MessageKind, const std::string& title, const std::string& text) override {
    print_line({{"message", title}, {"text", text}});
  }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  std::vector<std::string> choose_folders(const std::string&) override { return {}; }
  std::optional<std::string> choose_file(const std::string&) override { return std::nullopt; }
  std::optional<std::string> choose_save_path(const std::string&, const std::string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto started = setup_archive(std::make_shared<ReportingShell>(), std::string(argv[1]));
  if (!started) return 3;
  const AppState& state = *started->state;
  ProjectRecord project;
  {
    auto lock = lock_database(*state.database);
    auto loaded = load_project(lock, argv[2]);
    if (!loaded) return 4;
    project = std::move(*loaded);
  }
  if (!state.watchers->start_watcher(project)) return 5;
  print_line({{"ready", true}});
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
