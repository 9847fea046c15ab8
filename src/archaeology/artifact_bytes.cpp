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

}  // namespace

Result<std::string> read_artifact_bytes(const ObjectStore& store, const Artifact& artifact) {
  if (artifact.custody == Custody::ARCHIVED) {
    KV_ASSIGN(bytes, read_object(store.root(), artifact.content_hash));
    if (sha256_hex(bytes) != artifact.content_hash) {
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
  if (artifact.byte_size < 0 || static_cast<std::uint64_t>(artifact.byte_size) > kImportReadLimitBytes) {
    return fail(no_longer_readable(name));
  }
  // At most one byte more than the size measured is read: a device or a growing file in the
  // source's place costs no more than that, and a FIFO there is refused without waiting.
  const auto expected = static_cast<std::uint64_t>(artifact.byte_size);
  auto bytes = read_file_up_to(path, read_limit_for(expected), expected, FinalLink::Follow);
  if (!bytes) return fail(no_longer_readable(name));
  if (bytes->size() != expected || sha256_hex(*bytes) != artifact.content_hash) {
    return fail(changed_since_analysed(name));
  }
  return std::move(*bytes);
}

}  // namespace kelvoran
