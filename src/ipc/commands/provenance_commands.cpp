#include "ipc/commands/provenance_commands.hpp"

#include "core/limits.hpp"
#include "integrity/ordered_checks.hpp"
#include "ipc/commands/blocking_work.hpp"
#include "provenance/explanation_builder.hpp"

namespace kelvoran::commands {

CommandOutcome explain_claim(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(claim, args.required<Claim>("claim"));
  KV_TRY(check_text_length(claim_field_name(claim.kind), claim.value, kIdLimitBytes));
  // A preservation can name a great many members: their objects are hashed on the blocking pool.
  auto explanation = on_blocking_pool<ProvenanceExplanation>(state, "the explanation did not finish: ", [state, claim] {
    return build_provenance_explanation(*state->provenance, claim, default_check_workers());
  });
  if (!explanation) return std::unexpected(CommandFailure(std::move(explanation.error())));
  return CommandValue::prewritten(serialize_provenance_explanation(*explanation));
}

}  // namespace kelvoran::commands
