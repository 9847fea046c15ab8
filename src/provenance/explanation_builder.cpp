/*
 * Builds a complete explanation from a claim in a fixed sequence: the kind's own lookups yield a
 * basis, the inputs that basis asks for are checked, and reproducibility is judged from those
 * checks. The accounting is filled along the way, so the order of the steps matters.
 */
#include "provenance/explanation_builder.hpp"

#include "core/clock.hpp"
#include "provenance/claim_basis.hpp"

namespace kelvoran {
namespace {

Result<ClaimBasis> basis_of(const ProvenanceExplainer& explainer, const Claim& claim) {
  switch (claim.kind) {
    case ClaimKind::RELATION: return relation_basis(explainer, claim.value);
    case ClaimKind::ANCHOR: return anchor_basis(explainer, claim.value);
    case ClaimKind::OCCURRENCE: return occurrence_basis(explainer, claim.value);
    case ClaimKind::PRESERVATION: return preservation_basis(explainer, claim.value);
  }
  return fail(internal_error("unknown claim kind"));
}

// Fractions are cut off, not rounded: 1.9 ms is reported as 1, and anything under a millisecond as
// 0.
uint64_t whole_milliseconds(MonotonicClock::duration elapsed) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

Result<ProvenanceExplanation> build_provenance_explanation(const ProvenanceExplainer& explainer, const Claim& claim,
                                                           size_t workers) {
  const MonotonicInstant started = MonotonicClock::now();
  KV_ASSIGN(basis, basis_of(explainer, claim));
  ProvenanceExplanation explanation = std::move(basis.explanation);
  explanation.claim = claim;
  // This must come before describe_inputs, which adds to the same counter. An anchor starts at 1
  // and ends at 2 if its object file is present, or 3 if the artifact lookup was needed too.
  explanation.accounting.queries_performed = basis.lookups;
  KV_ASSIGN(inputs, describe_inputs(explainer, basis.inputs, explanation.accounting, workers));
  explanation.inputs = std::move(inputs);
  // Reads the member, because the local inputs has just been moved from.
  explanation.reproducible = assess_reproducibility(explanation.inputs);
  explanation.explained_at = unix_millis();
  explanation.accounting.elapsed_ms = whole_milliseconds(MonotonicClock::now() - started);
  return explanation;
}

}  // namespace kelvoran
