#include "archaeology/survey/swept_file.hpp"

#include <algorithm>

#include "compare/analysis_cache.hpp"
#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/decode_charge.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "core/clock.hpp"
#include "core/file_read.hpp"
#include "archaeology/fingerprint/fingerprint_similarity.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

// The whole file, read once, still a regular file and not a link, of the size the walk saw (at
// most one byte more is read, so a file growing as it is swept costs no more); none on any
// failure or another size.
std::optional<std::string> read_whole(const std::string& path, std::uint64_t expected_size,
                                      const CancelWatch& cancel) {
  auto bytes = read_file_up_to(path, read_limit_for(expected_size), expected_size, FinalLink::Refuse, cancel);
  if (!bytes || bytes->size() != expected_size || bytes->size() > kSweepFileSizeLimit) return std::nullopt;
  return std::move(*bytes);
}

// A cached fingerprint of the content; every failure is a miss.
std::optional<Fingerprint> cached_fingerprint(const Database& database, const std::string& key) {
  Result<std::optional<std::string>> payload = [&]() -> Result<std::optional<std::string>> {
    auto db = lock_database(database);
    return read_analysis_cache(db, key);
  }();
  if (!payload || !*payload) return std::nullopt;
  auto parsed = parse_fingerprint(**payload);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The fingerprint of the bytes, or none when they give no pixels within the pixel limit. The
// container's declared size is looked at first, so an image far above the limit is refused
// without its pixels ever being allocated.
std::optional<Fingerprint> measure(const std::string& bytes, ByteBudget* budget) {
  const auto all = byte_span(bytes);
  const ContainerReport container =
      analyse_container(all.first(std::min<std::size_t>(all.size(), kContainerHeadBytes)), all.size());
  // The decoder chooses by the leading bytes, so one the container reader does not know is still
  // tried. The import's analysis-limit line is not the survey's: a file declaring more pixels than
  // the limit is skipped as undecodable without a line for each.
  const bool decodable = container.format == ContainerFormat::UNRECOGNISED ||
                         (container.format != ContainerFormat::TIFF && !declared_beyond_analysis_limit(container));
  if (!decodable) return std::nullopt;
  // The room is held until the fingerprint is made from the pixels.
  ByteBudget::Hold hold;
  if (budget) hold = budget->acquire(declared_decode_bytes(container, all));
  auto image = decode_image(all);
  if (!image || std::uint64_t{image->width} * image->height > kSweepPixelLimit) return std::nullopt;
  return compute_fingerprint(*image);
}

}  // namespace

Status cache_fingerprint(const Database& database, std::string_view key, std::string_view content_hash,
                         std::string_view payload) {
  AnalysisCacheRow row;
  row.key = std::string(key);
  row.family = CacheFamily::FINGERPRINT;
  row.hash_a = std::string(content_hash);
  row.hash_b = std::string(content_hash);
  row.version = ARCHAEOLOGY_VERSION;
  row.payload = std::string(payload);
  row.created_at = unix_millis();
  auto db = lock_database(database);
  return write_analysis_cache(db, row);
}

SweptFile examine_swept_file(const SweepSubject& subject, const std::string& path, std::uint64_t expected_size) {
  SweptFile out;
  const CancelWatch& cancel = subject.cancel;
  std::optional<std::string> bytes = read_whole(path, expected_size, cancel);
  if (cancel.seen()) out.outcome = SweptFile::Outcome::Cancelled;
  if (!bytes) return out;
  Result<ContentHash> hash = sha256_hex(*bytes, cancel);
  if (!hash) {
    out.outcome = SweptFile::Outcome::Cancelled;
    return out;
  }
  out.bytes_hashed = bytes->size();
  out.content_hash = std::move(*hash);
  if (out.content_hash == subject.content_hash) {
    out.outcome = SweptFile::Outcome::Identical;
    return out;
  }
  const std::string key = fingerprint_cache_key(out.content_hash, ARCHAEOLOGY_VERSION);
  std::optional<Fingerprint> fingerprint = cached_fingerprint(subject.database, key);
  if (!fingerprint) {
    if (cancel.raised()) {
      out.outcome = SweptFile::Outcome::Cancelled;
      return out;
    }
    fingerprint = measure(*bytes, subject.decode_budget);
    if (!fingerprint) {
      out.outcome = SweptFile::Outcome::Undecodable;
      return out;
    }
    // A row that cannot be written costs the next survey a decode, nothing more.
    (void)cache_fingerprint(subject.database, key, out.content_hash, serialize_fingerprint(*fingerprint));
  }
  bytes.reset();
  out.outcome = SweptFile::Outcome::Fingerprinted;
  out.sentence = similarity_sentence(subject.fingerprint, *fingerprint);
  if (out.sentence) out.signal = similarity_signal(subject.fingerprint, *fingerprint);
  out.fingerprint = std::move(fingerprint);
  return out;
}

}  // namespace kelvoran
