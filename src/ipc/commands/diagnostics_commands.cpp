/*
 * Exports a diagnostic report through the shell, with the engine version and whether a portable
 * data directory is in use. It logs the size of a saved report and replies with the export's
 * result.
 */
#include "ipc/commands/diagnostics_commands.hpp"

#include "diagnostics/diagnostics_export.hpp"
#include "ipc/state/setup.hpp"
#include "logging/logger.hpp"

namespace kelvoran::commands {

CommandOutcome export_diagnostics(const AppStateHandle& state, const CommandArgs&) {
  const ReportEnvironment environment{.version = kEngineVersion, .portable = portable_data_dir().has_value()};
  auto exported = kelvoran::export_diagnostics(*state->database, state->paths, environment, *state->shell,
                                                *state->destination_locks);
  // Two levels are tested: the export may fail, or succeed without a report. Neither case is
  // logged, yet both still reach the reply below.
  if (exported && exported->has_value()) {
    // The destination stays out of the log: it may name the user's folders.
    log_info("kelvoran_lib::ipc::commands", "saved a diagnostic report", {{"bytes", std::to_string((*exported)->bytes)}});
  }
  return reply_with(std::move(exported), serialize_export_result);
}

}  // namespace kelvoran::commands
