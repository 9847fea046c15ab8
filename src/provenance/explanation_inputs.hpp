#pragma once
// The contents a claim needs, each read and hashed again now, with where its bytes can be found,
// and what that says about repeating the work.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/engine_error.hpp"
#include "provenance/provenance_explainer.hpp"
#include "provenance/provenance_explanation.hpp"

namespace kelvoran {

struct InputRequest {
  std::string content_hash{};
  std::string role{};
};

// Describes every request in order. Each input costs one ledger lookup and one full read of its
// object; an object file that is not present costs one more lookup, for an analysed artifact of
// that content. With several workers the objects are hashed ahead on that many threads while
// the lookups run here in list order, so inputs and accounting are exactly one thread's.
// A failed lookup ends the work with its error.
Result<std::vector<ExplanationInput>> describe_inputs(const ProvenanceExplainer& explainer,
                                                      const std::vector<InputRequest>& requests,
                                                      ExplanationAccounting& accounting, size_t workers);

// REPRODUCIBLE when every input verified; otherwise one sentence per other input, in order.
Reproducibility assess_reproducibility(const std::vector<ExplanationInput>& inputs);

// Why the input did not verify ("{hash12}…, the bytes are gone"); none for a VERIFIED one.
std::optional<std::string> integrity_sentence(const ExplanationInput& input);

// The first 12 characters of an identity, for sentences (a shorter text is shown whole).
std::string identity_prefix(const std::string& identity);

}  // namespace kelvoran
