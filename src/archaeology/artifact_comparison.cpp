#include "archaeology/artifact_comparison.hpp"

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_bytes.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/transform/transform_cascade.hpp"
#include "archaeology/transform/transform_report_json.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::archaeology";

Result<Artifact> load_under_lock(const Database& database, std::string_view id) {
  auto db = lock_database(database);
  return load_artifact(db, id);
}

}  // namespace

Result<DecodedImage> load_artifact_pixels(const ObjectStore& store, const Artifact& artifact,
                                          const CancelWatch& cancel) {
  KV_ASSIGN(bytes, read_artifact_bytes(store, artifact, cancel));
  if (cancel.raised()) return fail(stopped_by_cancel());
  auto image = decode_image(byte_span(bytes));
  if (!image) return fail(invalid("could not decode this artifact: " + image.error().message));
  return std::move(*image);
}

Result<TransformReport> compare_artifact_pair(const ArtifactRegistry& registry, std::string_view subject_id,
                                              std::string_view candidate_id, CascadeThreads threads,
                                              const CancelWatch& cancel) {
  std::optional<RelationRecord> stored;
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(found, find_stored_relation(db, subject_id, candidate_id));
    stored = std::move(found);
  }
  if (stored) {
    auto report = deserialize_transform_report(stored->evidence);
    if (report) return std::move(*report);
    log_event(LogLevel::Debug, kTarget, "discarding an unreadable stored report",
              {{"subject_id", std::string(subject_id)}, {"candidate_id", std::string(candidate_id)}});
  }
  KV_ASSIGN(subject, load_under_lock(registry.database(), subject_id));
  KV_ASSIGN(candidate, load_under_lock(registry.database(), candidate_id));
  CascadeTask<Result<DecodedImage>> loading_candidate(
      threads, [&] { return load_artifact_pixels(registry.store(), candidate, cancel); });
  // The subject's failure is the one reported, as when the two load in turn.
  Result<DecodedImage> subject_pixels = load_artifact_pixels(registry.store(), subject, cancel);
  Result<DecodedImage> candidate_pixels = loading_candidate.get();
  if (cancel.seen()) return fail(stopped_by_cancel());
  if (!subject_pixels) return fail(std::move(subject_pixels.error()));
  if (!candidate_pixels) return fail(std::move(candidate_pixels.error()));
  const bool identical = subject.content_hash == candidate.content_hash;
  std::optional<TransformReport> report =
      run_transform_cascade(*subject_pixels, *candidate_pixels, identical, threads, cancel);
  if (!report) return fail(stopped_by_cancel());
  KV_TRY(store_relation(registry.database(), subject, candidate, *report));
  return std::move(*report);
}

}  // namespace kelvoran
