#include "ipc/commands/memory_commands.hpp"

#include "ipc/commands/blocking_task.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "core/limits.hpp"
#include "logging/logger.hpp"
#include "memory/artifact_search.hpp"
#include "memory/index/index_upkeep.hpp"

namespace kelvoran::commands {
namespace {

constexpr const char* kTarget = "kelvoran_lib::ipc::commands";

}  // namespace

CommandOutcome audit_memory_index(const AppStateHandle& state, const CommandArgs&) {
  return reply_with(audit_index(*state->memory_index), index_audit_json);
}

CommandOutcome repair_memory_index(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(dry_run, args.required_bool("dryRun"));
  auto shell = state->shell;
  // Each report goes out as it comes; a failed delivery changes nothing and is not retried.
  IndexProgressReceiver progress = [shell](std::string_view phase, uint64_t done, uint64_t total) {
    if (shell) (void)emit_memory_progress(*shell, MemoryProgress{std::string(phase), done, total, std::nullopt});
  };
  auto result = run_blocking_task(*state->runtime, "the index repair did not finish", [&] {
    return repair_index(*state->memory_index, dry_run, *state->memory_cancel, progress);
  });
  return reply_with(std::move(result), index_repair_json);
}

CommandOutcome catch_up_memory_index(const AppStateHandle& state, const CommandArgs&) {
  auto result = run_blocking_task(*state->runtime, "indexing did not finish", [&] {
    // Lowered as it starts, like every other piece of memory work: a Stop given to earlier work
    // would otherwise leave every later catch-up doing nothing (the page runs one before each
    // search), while a Stop given during this one still ends it.
    state->memory_cancel->store(false);
    return catch_up_index(*state->memory_index, kCatchUpLimit, *state->memory_cancel, IndexProgressReceiver());
  });
  return reply_with(std::move(result), index_catch_up_json);
}

CommandOutcome search_memory(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(artifact_id, args.required_text("artifactId"));
  KV_ASSIGN(scope, args.required<MemoryScope>("scope"));
  KV_TRY(check_text_length("artifact_id", artifact_id, kIdLimitBytes));
  KV_TRY(check_memory_scope(scope));
  auto shell = state->shell;
  // A report the page cannot take is noted and dropped; the search goes on.
  MemoryProgressSender progress = [shell](const MemoryProgress& report) {
    if (!shell) return;
    if (const Status sent = emit_memory_progress(*shell, report); !sent) {
      log_event(LogLevel::Debug, kTarget, "could not deliver memory progress", {{"error", sent.error().display()}});
    }
  };
  Result<MemorySearchReport> result = run_blocking_task(*state->runtime, "the memory search did not finish", [&] {
    // Lowered here, not earlier: a cancel sent before this search started does not stop it.
    state->memory_cancel->store(false);
    return search_memory_for_artifact(state->artifacts, artifact_id, scope, *state->memory_cancel, progress);
  });
  return reply_with(std::move(result), memory_search_report_json);
}

}  // namespace kelvoran::commands
