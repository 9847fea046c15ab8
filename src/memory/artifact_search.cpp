/*
 * Searches memory for an artifact of the registry: the search loads it, parses its fingerprint and
 * hands run_memory_search an examiner. For each hash it is given, the examiner finds the candidate
 * artifact and compares the pair; only after a failure does it go back to the stored bytes to
 * learn whose failure it was. A cause marks that candidate alone, while an error is returned to
 * the search. The examiner shares ownership of the registry and the watch, so it can outlive the
 * call that made it.
 */
#include "memory/artifact_search.hpp"

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_bytes.hpp"
#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/container/decode_charge.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

// After a failed comparison: why the candidate's own bytes cannot be compared, or none when they
// can (so the failure was the subject's or the database's, and ends the search).
std::optional<UnverifiableCause> candidate_failure(const ArtifactRegistry& registry, const Artifact& candidate) {
  auto bytes = read_artifact_bytes(registry.store(), candidate);
  if (!bytes) {
    if (bytes.error().kind == ErrorKind::Conflict) return UnverifiableCause::CORRUPT;
    // A missing-object error alone does not mean RELEASED: the file must also be absent now,
    // otherwise the candidate is UNREADABLE.
    if (bytes.error().kind == ErrorKind::ObjectMissing &&
        !object_file_present(registry.store().root(), candidate.content_hash)) {
      return UnverifiableCause::RELEASED;
    }
    return UnverifiableCause::UNREADABLE;
  }
  if (!decode_within(registry.decode_budget(), byte_span(*bytes)).image) return UnverifiableCause::UNDECODABLE;
  return std::nullopt;
}

// No artifact could be had for the content: its bytes are gone, or the stored object is there but
// unusable (an artifact is not made of bytes that do not prove themselves).
UnverifiableCause object_failure(const ObjectStore& store, const std::string& hash) {
  // The order narrows the cause: no file, no read, wrong hash. Bytes that pass all three match
  // their hash, so what remains is UNDECODABLE.
  if (!object_file_present(store.root(), hash)) return UnverifiableCause::RELEASED;
  auto bytes = read_object(store.root(), hash);
  if (!bytes) return UnverifiableCause::UNREADABLE;
  if (sha256_hex(*bytes) != hash) return UnverifiableCause::CORRUPT;
  return UnverifiableCause::UNDECODABLE;
}

}  // namespace

CandidateExaminer artifact_pair_examiner(std::shared_ptr<const ArtifactRegistry> registry, std::string subject_id,
                                         std::shared_ptr<const CancelWatch> cancel) {
  // A default watch stands in for null, because the examiner dereferences it without a check.
  if (!cancel) cancel = std::make_shared<const CancelWatch>();
  return [registry = std::move(registry), subject_id = std::move(subject_id),
          cancel = std::move(cancel)](const std::string& hash) -> Result<CandidateExamination> {
    CandidateExamination examination;
    KV_ASSIGN(candidate, artifact_for_content(*registry, hash));
    if (!candidate) {
      examination.cause = object_failure(registry->store(), hash);
      return examination;
    }
    auto report = compare_artifact_pair(*registry, subject_id, candidate->id, CascadeThreads::Several, *cancel);
    if (report) {
      examination.report = std::move(*report);
      return examination;
    }
    // Must come before candidate_failure: a cancelled comparison also returns an error, and
    // diagnosing it would read and decode the candidate for nothing.
    if (cancel->seen()) return fail(std::move(report.error()));
    const auto cause = candidate_failure(*registry, *candidate);
    // The candidate reads and decodes, so the comparison's own error is passed on.
    if (!cause) return fail(std::move(report.error()));
    examination.cause = *cause;
    return examination;
  };
}

Result<MemorySearchReport> search_memory_for_artifact(std::shared_ptr<const ArtifactRegistry> registry,
                                                      const std::string& artifact_id, const MemoryScope& scope,
                                                      const std::atomic<bool>& cancel,
                                                      const MemoryProgressSender& progress, CancelWatch::Look look) {
  Artifact artifact;
  {
    // The inner block drops the database lock once the artifact is loaded, before parsing and the
    // search.
    auto db = lock_database(registry->database());
    KV_ASSIGN(loaded, load_artifact(db, artifact_id));
    artifact = std::move(loaded);
  }
  auto fingerprint = parse_fingerprint(artifact.fingerprint);
  if (!fingerprint) {
    return fail(invalid("this artifact has no usable fingerprint, so it cannot be searched against recorded history"));
  }
  const MemorySubject subject{artifact.id, artifact.content_hash, std::move(*fingerprint)};
  // Bound before registry is moved in the call below; argument order is not fixed, so
  // registry->database() there could meet an empty pointer.
  const Database& database = registry->database();
  auto watch = std::make_shared<const CancelWatch>(cancel, look);
  return run_memory_search(database, subject, scope, cancel, progress,
                           artifact_pair_examiner(std::move(registry), artifact.id, watch));
}

}  // namespace kelvoran
