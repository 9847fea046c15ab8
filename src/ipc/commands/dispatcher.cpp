#include "ipc/commands/dispatcher.hpp"

#include <sys/stat.h>

#include "core/json.hpp"
#include "database/database.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "ipc/state/setup.hpp"

namespace kelvoran {

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

namespace {

Json engine_info(const AppState& state) {
  Json info;
  info["data_dir"] = state.paths.data_dir;
  info["media_base_url"] = "kelvoran://localhost";
  info["hash_algorithm"] = "sha256";
  info["stability_window_ms"] = whole_millis(state.settings.stability_window);
  info["delete_settle_ms"] = whole_millis(state.settings.delete_settle);
  info["rename_correlation_ms"] = whole_millis(state.settings.rename_correlation);
  info["max_object_bytes"] = state.settings.max_object_bytes;
  info["schema_version"] = kSchemaVersion;
  info["version"] = kEngineVersion;
  info["portable"] = portable_data_dir().has_value();
  return info;
}

}  // namespace

bool dispatch_command(const AppStateHandle& state, CommandCall call) {
  if (call.name == "get_engine_info") {
    state->runtime->run_sync([state, call = std::move(call)] {
      call.reply({ReplyKind::Success, dump_json(engine_info(*state))});
    });
    return true;
  }
  return false;
}

}  // namespace kelvoran
