#pragma once
// What each claim kind's own steps establish before its inputs are checked: the records,
// measurements and deductions, headline, level, grade, currency and statement, the contents it
// needs, and how many lookups it made. Each lookup holds the database lock for itself alone.
#include <cstdint>
#include <string>
#include <vector>

#include "provenance/explanation_inputs.hpp"

namespace kelvoran {

struct ClaimBasis {
  ProvenanceExplanation explanation{};  // inputs, reproducibility, accounting and instant left empty
  std::vector<InputRequest> inputs{};
  uint64_t lookups = 0;
};

// A content identity KELVORAN recorded: its oldest occurrences and their total.
Result<ClaimBasis> anchor_basis(const ProvenanceExplainer& explainer, const std::string& content_hash);
// One recorded version and the events that made or replaced it.
Result<ClaimBasis> occurrence_basis(const ProvenanceExplainer& explainer, const std::string& snapshot_id);
// A preservation set and the evidence frozen with it.
Result<ClaimBasis> preservation_basis(const ProvenanceExplainer& explainer, const std::string& set_id);
// A stored relation between two artifacts, taken apart from its stored transform report.
Result<ClaimBasis> relation_basis(const ProvenanceExplainer& explainer, const std::string& relation_id);

// "{n} {singular}" or "{n} {plural}".
std::string counted(uint64_t n, const char* singular, const char* plural);

}  // namespace kelvoran
