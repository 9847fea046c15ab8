/*
 * Answers a comparison from the stored report while that still parses; otherwise both images are
 * read, decoded and measured afresh. Reads and decodes hand on Results, so a failure on one side
 * waits until both sides have finished before it is reported. The database lock covers only short
 * lookups and is let go before image files are read. The budget hold travels with the decoded
 * pixels until the cascade is done with them.
 */
#include "archaeology/artifact_comparison.hpp"

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_bytes.hpp"
#include "archaeology/container/decode_charge.hpp"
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

// A failed read keeps its own error; only bytes that were read but do not decode get the decoding
// message.
Result<DecodedImage> pixels_of(const Result<std::string>& bytes) {
  if (!bytes) return fail(bytes.error());
  auto image = decode_image(byte_span(*bytes));
  if (!image) return fail(invalid("could not decode this artifact: " + image.error().message));
  return std::move(*image);
}

// A failed read counts as 0 because pixels_of will not decode it, so the pair then asks only for
// the other image's room.
std::uint64_t declared_bytes_of(const Result<std::string>& bytes) {
  return bytes ? declared_decode_bytes(byte_span(*bytes)) : 0;
}

// Both images of a comparison, decoded side by side within one hold of the decode budget: their
// declared sizes are asked for together, since a second ask made while holding the first could
// wait for ever behind other pools' requests.
struct ComparedPixels {
  // Declared first and so destroyed last: the room goes back only after both images are freed.
  ByteBudget::Hold hold;
  Result<DecodedImage> subject;
  Result<DecodedImage> candidate;
};

ComparedPixels load_pair_pixels(const ArtifactRegistry& registry, const Artifact& subject, const Artifact& candidate,
                                CascadeThreads threads, const CancelWatch& cancel) {
  // With one thread this read waits for get() below, so the subject is read first.
  CascadeTask<Result<std::string>> reading_candidate(
      threads, [&] { return read_artifact_bytes(registry.store(), candidate, cancel); });
  Result<std::string> subject_bytes = read_artifact_bytes(registry.store(), subject, cancel);
  Result<std::string> candidate_bytes = reading_candidate.get();
  // A Stop during either read: nothing is decoded.
  if (cancel.raised()) return {{}, fail(stopped_by_cancel()), fail(stopped_by_cancel())};
  ByteBudget::Hold hold =
      registry.decode_budget().acquire(declared_bytes_of(subject_bytes) + declared_bytes_of(candidate_bytes));
  CascadeTask<Result<DecodedImage>> decoding_candidate(threads, [&] { return pixels_of(candidate_bytes); });
  Result<DecodedImage> subject_pixels = pixels_of(subject_bytes);
  // The task reads only candidate_bytes, so the subject's encoded bytes can go while the candidate
  // is still decoding.
  subject_bytes = std::string();
  Result<DecodedImage> candidate_pixels = decoding_candidate.get();
  return {std::move(hold), std::move(subject_pixels), std::move(candidate_pixels)};
}

}  // namespace

Result<DecodedImage> load_artifact_pixels(const ObjectStore& store, const Artifact& artifact,
                                          const CancelWatch& cancel) {
  Result<std::string> bytes = read_artifact_bytes(store, artifact, cancel);
  if (cancel.raised()) return fail(stopped_by_cancel());
  return pixels_of(bytes);
}

Result<TransformReport> compare_artifact_pair(const ArtifactRegistry& registry, std::string_view subject_id,
                                              std::string_view candidate_id, CascadeThreads threads,
                                              const CancelWatch& cancel) {
  std::optional<RelationRecord> stored;
  {
    // Scoped so that the lock is released before load_under_lock takes it again.
    auto db = lock_database(registry.database());
    KV_ASSIGN(found, find_stored_relation(db, subject_id, candidate_id));
    stored = std::move(found);
  }
  if (stored) {
    // An unreadable report is no error: it is logged and the pair is measured again.
    auto report = deserialize_transform_report(stored->evidence);
    if (report) return std::move(*report);
    log_event(LogLevel::Debug, kTarget, "discarding an unreadable stored report",
              {{"subject_id", std::string(subject_id)}, {"candidate_id", std::string(candidate_id)}});
  }
  KV_ASSIGN(subject, load_under_lock(registry.database(), subject_id));
  KV_ASSIGN(candidate, load_under_lock(registry.database(), candidate_id));
  ComparedPixels pixels = load_pair_pixels(registry, subject, candidate, threads, cancel);
  // Asked before either result is opened, so a cancel is reported as one whatever errors the two
  // sides hold.
  if (cancel.seen()) return fail(stopped_by_cancel());
  // The subject's failure is the one reported, as when the two load in turn.
  if (!pixels.subject) return fail(std::move(pixels.subject.error()));
  if (!pixels.candidate) return fail(std::move(pixels.candidate.error()));
  const DecodedImage& subject_pixels = *pixels.subject;
  const DecodedImage& candidate_pixels = *pixels.candidate;
  // Equality of file bytes, not of pixels: one picture saved in two encodings gives false here.
  const bool identical = subject.content_hash == candidate.content_hash;
  std::optional<TransformReport> report =
      run_transform_cascade(subject_pixels, candidate_pixels, identical, threads, cancel);
  // An empty report means the cascade was cancelled.
  if (!report) return fail(stopped_by_cancel());
  // A failure to store fails the comparison, though the report is already complete.
  KV_TRY(store_relation(registry.database(), subject, candidate, *report));
  return std::move(*report);
}

}  // namespace kelvoran
