/*
 * Examines a candidate from its stored bytes in a fixed order of read, hash, decode and cascade,
 * where the first step to fail sets the cause and returns.
 */
#include "memory/content_examiner.hpp"

#include "analysis/image/image_codec.hpp"
#include "archaeology/transform/transform_cascade.hpp"

namespace kelvoran {

Result<CandidateExamination> examine_stored_content(const ObjectStore& store, const DecodedImage& subject,
                                                    const std::string& content_hash) {
  CandidateExamination examination;
  auto bytes = read_object(store.root(), content_hash);
  if (!bytes) {
    examination.cause = bytes.error().kind == ErrorKind::ObjectMissing ? UnverifiableCause::RELEASED
                                                                       : UnverifiableCause::UNREADABLE;
    return examination;
  }
  // Proved before decoding, so damaged bytes that would still decode are CORRUPT and never
  // compared as if they were this content.
  if (sha256_hex(*bytes) != content_hash) {
    examination.cause = UnverifiableCause::CORRUPT;
    return examination;
  }
  auto candidate = decode_image(byte_span(*bytes));
  if (!candidate) {
    examination.cause = UnverifiableCause::UNDECODABLE;
    return examination;
  }
  // The encoded bytes are dropped here, since the cascade needs only the pixels and would
  // otherwise run with both in memory.
  bytes = std::string();
  examination.report = run_transform_cascade(subject, *candidate, false);
  return examination;
}

CandidateExaminer stored_content_examiner(ObjectStoreHandle store, std::shared_ptr<const DecodedImage> subject) {
  return [store = std::move(store), subject = std::move(subject)](const std::string& hash) {
    return examine_stored_content(*store, *subject, hash);
  };
}

}  // namespace kelvoran
