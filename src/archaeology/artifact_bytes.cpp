#include "archaeology/artifact_bytes.hpp"

#include <fmt/format.h>

#include "archaeology/artifact_import.hpp"
#include "core/file_read.hpp"

namespace kelvoran {
namespace {

EngineError changed_since_analysed(const std::string& name) {
  return conflict(fmt::format("{} has changed since it was analysed, so the stored measurements no longer describe it",
                              name));
}

EngineError no_longer_readable(const std::string& name) {
  return object_missing(fmt::format("{} is no longer readable, so its pixels cannot be examined again", name));
}

EngineError too_large_to_hold(const std::string& name, std::uint64_t size) {
  return invalid(fmt::format(
      "{} is {} bytes, more than the {} bytes that can be held in memory, so its pixels cannot be examined again",
      name, size, kImportReadLimitBytes));
}

// A failure of reading or hashing: the cancel's own when the watch saw it, else `otherwise`.
EngineError read_failure(const CancelWatch& cancel, EngineError otherwise) {
  return cancel.seen() ? stopped_by_cancel() : std::move(otherwise);
}

// A source too large to hold is hashed by streaming, so that whether it is still readable and
// still the content analysed keep their meanings; only then is it refused for its size.
Status prove_large_source(const std::string& path, const std::string& name, const Artifact& artifact,
                          const CancelWatch& cancel) {
  const auto expected = static_cast<std::uint64_t>(artifact.byte_size);
  auto file = open_outside_file(path, FinalLink::Follow);
  if (!file) return fail(no_longer_readable(name));
  auto digest = hash_descriptor(file->fd.get(), path, read_limit_for(expected), cancel);
  if (!digest) return fail(read_failure(cancel, no_longer_readable(name)));
  if (digest->size != expected || digest->content_hash != artifact.content_hash) {
    return fail(changed_since_analysed(name));
  }
  return fail(too_large_to_hold(name, expected));
}

}  // namespace

Result<std::string> read_artifact_bytes(const ObjectStore& store, const Artifact& artifact, const CancelWatch& cancel) {
  if (artifact.custody == Custody::ARCHIVED) {
    KV_ASSIGN(bytes, read_object(store.root(), artifact.content_hash));
    KV_ASSIGN(hash, sha256_hex(bytes, cancel));
    if (hash != artifact.content_hash) {
      return fail(conflict(fmt::format(
          "the stored object for {} does not hash to its own identity, so its pixels cannot stand as evidence about it",
          artifact.display_name)));
    }
    return bytes;
  }
  if (!artifact.source_path) {
    return fail(object_missing("this artifact's bytes were never retained and it has no source path"));
  }
  const std::string& path = *artifact.source_path;
  const std::string name = display_name_of_path(path);
  if (artifact.byte_size < 0) return fail(no_longer_readable(name));
  const auto expected = static_cast<std::uint64_t>(artifact.byte_size);
  if (expected > kImportReadLimitBytes) {
    KV_TRY(prove_large_source(path, name, artifact, cancel));
  }
  // At most one byte more than the size measured is read: a device or a growing file in the
  // source's place costs no more than that, and a FIFO there is refused without waiting.
  auto bytes = read_file_up_to(path, read_limit_for(expected), expected, FinalLink::Follow, cancel);
  if (!bytes) return fail(read_failure(cancel, no_longer_readable(name)));
  if (bytes->size() != expected) return fail(changed_since_analysed(name));
  KV_ASSIGN(hash, sha256_hex(*bytes, cancel));
  if (hash != artifact.content_hash) return fail(changed_since_analysed(name));
  return std::move(*bytes);
}

}  // namespace kelvoran
