#include "archaeology/artifact_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "archaeology/artifact_import.hpp"

namespace kelvoran {
namespace {

EngineError changed_since_analysed(const std::string& name) {
  return conflict(fmt::format("{} has changed since it was analysed, so the stored measurements no longer describe it",
                              name));
}

EngineError no_longer_readable(const std::string& name) {
  return object_missing(fmt::format("{} is no longer readable, so its pixels cannot be examined again", name));
}

// The whole file when it holds exactly `expected` bytes; nothing when it cannot be opened or read.
// A size other than expected is reported as `size_differs`.
Result<std::string> read_exact(const std::string& path, std::uint64_t expected, bool& size_differs) {
  size_differs = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(path, errno));
  std::string bytes(static_cast<std::size_t>(expected) + 1, '\0');
  std::size_t filled = 0;
  int error = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (error != 0) return fail(io_error_at(path, error));
  size_differs = filled != expected;
  bytes.resize(filled);
  return bytes;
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
  bool size_differs = false;
  auto bytes = read_exact(path, static_cast<std::uint64_t>(artifact.byte_size), size_differs);
  if (!bytes) return fail(no_longer_readable(name));
  if (size_differs || sha256_hex(*bytes) != artifact.content_hash) return fail(changed_since_analysed(name));
  return std::move(*bytes);
}

}  // namespace kelvoran
