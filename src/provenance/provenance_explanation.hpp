#pragma once
// The account of one claim: what KELVORAN recorded, what it measured and what it deduced, kept
// apart; every content the claim needs, checked again now; whether the work could be repeated;
// which algorithm version reached it; and what producing the account cost.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/grade.hpp"
#include "integrity/object_check.hpp"
#include "provenance/claim.hpp"

namespace kelvoran {

enum class EvidenceLevel { RECORD, MEASUREMENT, DEDUCTION };

enum class ReachKind { OBJECT_STORE, ANALYSED_SOURCE, NOWHERE };

// Where bytes of an identity can be found now; `described` names the analysed artifact.
struct Reachability {
  ReachKind kind = ReachKind::NOWHERE;
  std::string described{};
  bool operator==(const Reachability&) const = default;
};

struct ExplanationInput {
  std::string content_hash{};
  std::string role{};  // "SUBJECT", "CANDIDATE" or "MEMBER"
  IntegrityState integrity{};
  Reachability reachable{};
  bool operator==(const ExplanationInput&) const = default;
};

enum class RecordKind { EVENT, SNAPSHOT, FILE, OBJECT, ARTIFACT, RELATION, PRESERVATION, MAINTENANCE };

struct ProvenanceRecord {
  RecordKind kind = RecordKind::EVENT;
  std::string identity{};
  std::string statement{};
  std::optional<int64_t> at{};
  bool operator==(const ProvenanceRecord&) const = default;
};

struct Measurement {
  std::string name{};
  std::string value{};
  std::string over{};
  std::string derivation{};
  bool operator==(const Measurement&) const = default;
};

struct Deduction {
  std::string rule{};
  std::vector<std::string> inputs{};
  std::string result{};
  Grade grade = Grade::UNKNOWN;
  bool operator==(const Deduction&) const = default;
};

// REPRODUCIBLE when `because` is empty; otherwise one sentence per input that did not verify.
struct Reproducibility {
  std::vector<std::string> because{};
  bool reproducible() const { return because.empty(); }
  bool operator==(const Reproducibility&) const = default;
};

enum class CurrencyState { CURRENT, SUPERSEDED, UNRECORDED, NOT_VERSIONED };

// CURRENT carries `version`; SUPERSEDED `recorded` and `current`; UNRECORDED `current`.
struct Currency {
  CurrencyState state = CurrencyState::NOT_VERSIONED;
  uint32_t version = 0;
  uint32_t recorded = 0;
  uint32_t current = 0;
  bool operator==(const Currency&) const = default;

  // CURRENT with the recorded version when it is the running one, else SUPERSEDED.
  static Currency against(uint32_t recorded, uint32_t running);
};

struct ExplanationAccounting {
  uint64_t queries_performed = 0;
  uint64_t objects_verified = 0;
  uint64_t bytes_hashed = 0;
  uint64_t elapsed_ms = 0;
  bool operator==(const ExplanationAccounting&) const = default;
};

struct ProvenanceExplanation {
  Claim claim{};
  std::string headline{};
  EvidenceLevel level = EvidenceLevel::RECORD;
  std::optional<Grade> grade{};
  std::vector<ExplanationInput> inputs{};
  std::vector<ProvenanceRecord> records{};
  std::vector<Measurement> measurements{};
  std::vector<Deduction> deductions{};
  Reproducibility reproducible{};
  Currency currency{};
  std::string statement{};
  ExplanationAccounting accounting{};
  int64_t explained_at = 0;
};

// The reply: one compact object of thirteen keys in field order, "claim" in its object form.
std::string serialize_provenance_explanation(const ProvenanceExplanation& explanation);

}  // namespace kelvoran
