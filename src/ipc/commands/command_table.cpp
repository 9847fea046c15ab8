// The command set of the page, one line per command: {name, kind, handler}.
//
// Adding a command:
//   1. Write its handler in the subsystem's *_commands.cpp (declared in its *_commands.hpp):
//        CommandOutcome get_thing(const AppStateHandle& state, const CommandArgs& args) {
//          KV_ASSIGN(thing_id, args.required_text("thingId"));             // camelCase keys, in order
//          KV_TRY(check_text_length("thing_id", thing_id, kIdLimitBytes));  // lengths before any lock
//          KV_ASSIGN(thing, load_thing(state->database, thing_id));
//          return serialize_thing(thing);                                   // the success JSON
//        }
//      Argument readers: command_args.hpp; nested objects and enumerations: value_reader.hpp.
//      A failed argument read replies with its plain text; an EngineError with {"code","message"}.
//   2. Add a line for it below: {name, kind, handler}.
// Sync handlers run one at a time on the command thread; Async handlers run on the worker pool
// and may block (choosers) or hand long work to state->runtime->run_blocking_and_wait(...).
#include "ipc/commands/command_table.hpp"

#include <array>
#include <vector>

#include "ipc/commands/archaeology_commands.hpp"
#include "ipc/commands/compare_commands.hpp"
#include "ipc/commands/continuity_commands.hpp"
#include "ipc/commands/custody_commands.hpp"
#include "ipc/commands/diagnostics_commands.hpp"
#include "ipc/commands/engine_commands.hpp"
#include "ipc/commands/history_commands.hpp"
#include "ipc/commands/integrity_commands.hpp"
#include "ipc/commands/maintenance_commands.hpp"
#include "ipc/commands/memory_commands.hpp"
#include "ipc/commands/preservation_commands.hpp"
#include "ipc/commands/project_commands.hpp"
#include "ipc/commands/provenance_commands.hpp"
#include "ipc/commands/restore_commands.hpp"
#include "ipc/commands/storage_commands.hpp"
#include "ipc/commands/survey_commands.hpp"
#include "ipc/commands/watch_commands.hpp"

namespace kelvoran {
namespace {

using enum CommandKind;

const CommandEntry kCommands[] = {
    // Projects and the engine
    {"create_project", Sync, commands::create_project},
    {"delete_project", Sync, commands::delete_project},
    {"get_engine_info", Sync, commands::get_engine_info},
    {"get_project", Sync, commands::get_project},
    {"get_project_stats", Sync, commands::get_project_stats},
    {"list_projects", Sync, commands::list_projects},
    {"rename_project", Sync, commands::rename_project},
    {"select_folder", Async, commands::select_folder},
    // Watching
    {"get_watch_status", Sync, commands::get_watch_status},
    {"list_watch_statuses", Sync, commands::list_watch_statuses},
    {"rescan_project", Sync, commands::rescan_project},
    {"start_watching", Sync, commands::start_watching},
    {"stop_watching", Sync, commands::stop_watching},
    // History, replay and restore
    {"get_project_events", Sync, commands::get_project_events},
    {"get_timeline", Sync, commands::get_timeline},
    {"get_event_timestamps", Sync, commands::get_event_timestamps},
    {"get_project_files", Sync, commands::get_project_files},
    {"get_file_history", Sync, commands::get_file_history},
    {"get_snapshot", Sync, commands::get_snapshot},
    {"get_snapshot_preview", Sync, commands::get_snapshot_preview},
    {"get_snapshot_media", Sync, commands::get_snapshot_media},
    {"get_project_state_at", Sync, commands::get_project_state_at},
    {"plan_restore", Sync, commands::plan_restore},
    {"apply_restore", Sync, commands::apply_restore},
    {"preview_project_restore", Sync, commands::preview_project_restore},
    {"apply_project_restore", Sync, commands::apply_project_restore},
    {"get_project_evolution", Sync, commands::get_project_evolution},
    {"get_project_relationships", Sync, commands::get_project_relationships},
    {"search_history", Sync, commands::search_history},
    {"export_snapshot", Async, commands::export_snapshot},
    // Image measurement and comparison
    {"compare_snapshots", Async, commands::compare_snapshots},
    {"get_analysis_scale", Sync, commands::get_analysis_scale},
    // Archaeology of outside images
    {"select_image", Async, commands::select_image},
    {"select_source_folders", Async, commands::select_source_folders},
    {"import_artifact", Async, commands::import_artifact},
    {"artifact_from_snapshot", Async, commands::artifact_from_snapshot},
    {"archive_artifact", Async, commands::archive_artifact},
    {"get_investigation", Async, commands::get_investigation},
    {"list_artifacts", Sync, commands::list_artifacts},
    {"compare_artifacts", Async, commands::compare_artifacts},
    {"survey_sources", Async, commands::survey_sources},
    {"cancel_survey", Sync, commands::cancel_survey},
    {"get_archaeology_scale", Sync, commands::get_archaeology_scale},
    {"investigate_snapshot", Async, commands::investigate_snapshot},
    // Visual memory
    {"search_memory", Async, commands::search_memory},
    {"cancel_memory_work", Sync, commands::cancel_memory_work},
    {"audit_memory_index", Async, commands::audit_memory_index},
    {"repair_memory_index", Async, commands::repair_memory_index},
    {"catch_up_memory_index", Async, commands::catch_up_memory_index},
    // Continuity, provenance and preservation
    {"trace_continuity", Async, commands::trace_continuity},
    {"cancel_continuity", Sync, commands::cancel_continuity},
    {"get_continuity_scale", Sync, commands::get_continuity_scale},
    {"preserve_continuity_path", Async, commands::preserve_continuity_path},
    {"preserve_content", Async, commands::preserve_content},
    {"release_preservation", Async, commands::release_preservation},
    {"list_preservations", Async, commands::list_preservations},
    {"preservations_holding", Async, commands::preservations_holding},
    {"explain_claim", Async, commands::explain_claim},
    // Custody, maintenance and integrity
    {"get_retention_policy", Async, commands::get_retention_policy},
    {"preview_retention", Async, commands::preview_retention},
    {"apply_retention", Async, commands::apply_retention},
    {"audit_store", Async, commands::audit_store},
    {"collect_garbage", Async, commands::collect_garbage},
    {"get_memory_report", Async, commands::get_memory_report},
    {"build_storage_ledger", Async, commands::build_storage_ledger},
    {"inspect_content", Async, commands::inspect_content},
    {"forecast_withdrawal", Async, commands::forecast_withdrawal},
    {"forecast_collection", Async, commands::forecast_collection},
    {"verify_integrity", Async, commands::verify_integrity},
    {"verify_object", Async, commands::verify_object},
    {"plan_repair", Async, commands::plan_repair},
    {"repair_object", Async, commands::repair_object},
    {"get_maintenance_log", Async, commands::get_maintenance_log},
    {"withdraw_custody", Async, commands::withdraw_custody},
    {"get_storage_stats", Sync, commands::get_storage_stats},
    {"export_diagnostics", Async, commands::export_diagnostics},
};

constexpr size_t kShortestName = 11;
constexpr size_t kLongestName = 25;

// Entries grouped by name length: a name is compared only with names of its own length.
using LengthIndex = std::array<std::vector<const CommandEntry*>, kLongestName + 1>;

const LengthIndex& length_index() {
  static const LengthIndex index = [] {
    LengthIndex by_length;
    for (const auto& entry : kCommands) by_length[entry.name.size()].push_back(&entry);
    return by_length;
  }();
  return index;
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandEntry* entry : length_index()[name.size()]) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

}  // namespace kelvoran
