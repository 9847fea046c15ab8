/*
 * Runs a continuity trace on the blocking pool while its worker thread waits, and sends progress
 * to the shell as events. The trace and the cancel command meet only in the shared
 * continuity_cancel flag, which the trace lowers as it starts and cancelling raises. Arguments are
 * read and checked before the pool is used, so a refused call takes no blocking thread.
 */
#include "ipc/commands/continuity_commands.hpp"

#include "continuity/continuity_report_json.hpp"
#include "continuity/continuity_trace.hpp"
#include "core/limits.hpp"
#include "ipc/commands/command_runtime.hpp"

namespace kelvoran::commands {

CommandOutcome trace_continuity(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(artifact_id, args.required_text("artifactId"));
  KV_ASSIGN(scope, args.required<MemoryScope>("scope"));
  KV_TRY(check_text_length("artifact_id", artifact_id, kIdLimitBytes));
  KV_TRY(check_memory_scope(scope));
  auto shell = state->shell;
  // A progress report that cannot be delivered is dropped; the trace goes on.
  ContinuityProgressSender progress = [shell](const ContinuityProgress& report) {
    if (shell) (void)shell->emit_event(kContinuityProgressEvent, serialize_continuity_progress(report));
  };
  // Wrapping the wait turns an exception from the trace into an internal error, so both kinds of
  // failure leave through the same check below. Capturing by reference works because this frame
  // waits until the task has finished.
  Result<ContinuityReport> result = [&]() -> Result<ContinuityReport> {
    try {
      return state->runtime->run_blocking_and_wait([&] {
        // Lowered here, not earlier: a cancel sent before this trace started does not stop it.
        state->continuity_cancel->store(false);
        return run_continuity_trace(*state->continuity, artifact_id, scope, *state->continuity_cancel, progress);
      });
    } catch (const std::exception& e) {
      return fail(internal_error(std::string("the continuity trace did not finish: ") + e.what()));
    }
  }();
  if (!result) return std::unexpected(CommandFailure(std::move(result.error())));
  return CommandValue::prewritten(serialize_continuity_report(*result));
}

CommandOutcome cancel_continuity(const AppStateHandle& state, const CommandArgs&) {
  // Returns at once without waiting for a trace to notice the flag.
  state->continuity_cancel->store(true);
  return reply_with_unit();
}

CommandOutcome get_continuity_scale(const AppStateHandle&, const CommandArgs&) {
  return CommandValue::prewritten(continuity_scale_json());
}

}  // namespace kelvoran::commands
