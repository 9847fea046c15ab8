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

Result<DecodedImage> load_artifact_pixels(const ObjectStore& store, const Artifact& artifact) {
  KV_ASSIGN(bytes, read_artifact_bytes(store, artifact));
  auto image = decode_image(byte_span(bytes));
  if (!image) return fail(invalid("could not decode this artifact: " + image.error().message));
  return std::move(*image);
}

Result<TransformReport> compare_artifact_pair(const ArtifactRegistry& registry, std::string_view subject_id,
                                              std::string_view candidate_id, CascadeThreads threads) {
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
      threads, [&] { return load_artifact_pixels(registry.store(), candidate); });
  // The subject's failure is the one reported, as when the two load in turn.
  KV_ASSIGN(subject_pixels, load_artifact_pixels(registry.store(), subject));
  KV_ASSIGN(candidate_pixels, loading_candidate.get());
  const bool identical = subject.content_hash == candidate.content_hash;
  TransformReport report = run_transform_cascade(subject_pixels, candidate_pixels, identical, threads);
  KV_TRY(store_relation(registry.database(), subject, candidate, report));
  return report;
}

}  // namespace kelvoran
