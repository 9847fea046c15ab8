/*
 * Describes the running engine as one JSON object, filled from the paths and settings in the
 * application state and from build constants; the command adds nothing to it, so a direct caller
 * of engine_info gets what the page gets.
 */
#include "ipc/commands/engine_commands.hpp"

#include "database/database.hpp"
#include "ipc/state/setup.hpp"

namespace kelvoran {

Json engine_info(const AppState& state) {
  Json info = Json::object();
  info["data_dir"] = state.paths.data_dir;
  info["media_base_url"] = "kelvoran://localhost";
  info["hash_algorithm"] = "sha256";
  info["stability_window_ms"] = whole_millis(state.settings.stability_window);
  info["delete_settle_ms"] = whole_millis(state.settings.delete_settle);
  info["rename_correlation_ms"] = whole_millis(state.settings.rename_correlation);
  info["max_object_bytes"] = state.settings.max_object_bytes;
  info["schema_version"] = kSchemaVersion;
  info["version"] = kEngineVersion;
  // Tells only whether a portable directory was found.
  info["portable"] = portable_data_dir().has_value();
  return info;
}

namespace commands {

CommandOutcome get_engine_info(const AppStateHandle& state, const CommandArgs&) { return engine_info(*state); }

}  // namespace commands
}  // namespace kelvoran
