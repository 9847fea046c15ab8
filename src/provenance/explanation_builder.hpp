#pragma once
// Explaining a claim: the kind's own lookups, then every input it needs read and hashed again,
// its reproducibility, and what the account cost. Read-only; nothing is cached or written.
#include <cstddef>

#include "provenance/claim.hpp"
#include "provenance/provenance_explainer.hpp"
#include "provenance/provenance_explanation.hpp"

namespace kelvoran {

// Hashes the inputs on up to `workers` threads (1: all on the caller's); the explanation is the
// same whatever the number. Fails with the first lookup's error (NOT_FOUND for a claimed thing
// that does not exist); damaged, missing or unreadable bytes are findings, not failures.
Result<ProvenanceExplanation> build_provenance_explanation(const ProvenanceExplainer& explainer, const Claim& claim,
                                                           size_t workers);

}  // namespace kelvoran
