#include "provenance/explanation_inputs.hpp"

#include "archaeology/artifact_registry.hpp"
#include "integrity/ordered_checks.hpp"

namespace kelvoran {
namespace {

// Results held ahead of the reader per worker: small records, so a wide window costs little.
constexpr size_t kHashAheadPerWorker = 128;

// Everything describe_input does but the hashing, whose result is given.
Result<ExplanationInput> finish_input(const ProvenanceExplainer& explainer, const InputRequest& request,
                                      IntegrityState integrity, ExplanationAccounting& accounting) {
  accounting.objects_verified += 1;
  accounting.queries_performed += 1;
  if (integrity.kind == IntegrityKind::VERIFIED || integrity.kind == IntegrityKind::CORRUPT) {
    accounting.bytes_hashed += integrity.bytes;
  }
  ExplanationInput input{request.content_hash, request.role, std::move(integrity), {}};
  if (object_file_present(explainer.store().root(), request.content_hash)) {
    input.reachable.kind = ReachKind::OBJECT_STORE;
    return input;
  }
  std::optional<Artifact> artifact;
  {
    explainer.database().count_query();
    const DatabaseLock lock = lock_database(explainer.database());
    KV_ASSIGN(found, find_artifact_by_content(lock, request.content_hash));
    artifact = std::move(found);
  }
  accounting.queries_performed += 1;
  if (artifact && artifact->source_path) {
    // The artifact's name is shown, never the path it was found at.
    input.reachable = {ReachKind::ANALYSED_SOURCE, artifact->display_name};
  } else {
    input.reachable.kind = ReachKind::NOWHERE;
  }
  return input;
}

}  // namespace

Result<std::vector<ExplanationInput>> describe_inputs(const ProvenanceExplainer& explainer,
                                                      const std::vector<InputRequest>& requests,
                                                      ExplanationAccounting& accounting, size_t workers) {
  std::vector<std::string> identities;
  identities.reserve(requests.size());
  for (const auto& request : requests) identities.push_back(request.content_hash);
  const std::string root = explainer.store().root();
  // An explanation is never stopped part-way, so the workers may run far ahead: the reader's
  // lookups then never leave them idle while it waits for its core on a busy machine.
  OrderedChecks checks(
      identities, workers, [&root](const std::string& identity) { return check_object_integrity(root, identity); },
      "kelvoran-prove", kHashAheadPerWorker);
  std::vector<ExplanationInput> inputs;
  inputs.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    // The ledger lookup of the object check: its size is not part of the account, its cost is.
    (void)lookup_recorded_size(explainer.database(), requests[i].content_hash);
    KV_ASSIGN(input, finish_input(explainer, requests[i], checks.take(i).state, accounting));
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::string identity_prefix(const std::string& identity) { return truncate_chars(identity, 12); }

std::optional<std::string> integrity_sentence(const ExplanationInput& input) {
  const std::string lead = identity_prefix(input.content_hash) + "\u2026, ";
  switch (input.integrity.kind) {
    case IntegrityKind::VERIFIED: return std::nullopt;
    case IntegrityKind::CORRUPT: return lead + "bytes are stored under this identity and are not this content";
    case IntegrityKind::MISSING: return lead + "the bytes are gone";
    case IntegrityKind::UNTRACKED: return lead + "KELVORAN has no object record for this identity";
    case IntegrityKind::UNREADABLE: return lead + "could not be read: " + input.integrity.reason;
    case IntegrityKind::UNVERIFIED: return lead + "nothing has checked these bytes";
  }
  return std::nullopt;
}

Reproducibility assess_reproducibility(const std::vector<ExplanationInput>& inputs) {
  Reproducibility out;
  for (const auto& input : inputs) {
    if (auto sentence = integrity_sentence(input)) out.because.push_back(std::move(*sentence));
  }
  return out;
}

}  // namespace kelvoran
