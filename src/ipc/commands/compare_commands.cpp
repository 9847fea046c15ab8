/*
 * Reads two snapshot ids, before and then after, and replies with their comparison as JSON; a
 * second command returns the analysis constants without touching any state.
 */
#include "ipc/commands/compare_commands.hpp"

#include "compare/snapshot_comparison.hpp"

namespace kelvoran::commands {

CommandOutcome compare_snapshots(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(before_id, args.required_text("beforeSnapshotId"));
  KV_ASSIGN(after_id, args.required_text("afterSnapshotId"));
  // The qualifier selects the outer namespace's function instead of this handler of the same name.
  return reply_with(kelvoran::compare_snapshots(*state->database, *state->store, before_id, after_id),
                    snapshot_comparison_json);
}

CommandOutcome get_analysis_scale(const AppStateHandle&, const CommandArgs&) { return analysis_scale_json(); }

}  // namespace kelvoran::commands
