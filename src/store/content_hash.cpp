/*
 * Turns bytes into the 64-digit names of the store and checks such names. hash_file only opens a
 * path and lends its descriptor to hash_descriptor, whose loop feeds the hash and the size from
 * the same reads, so both describe one pass over the file.
 */
#include "store/content_hash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "store/file_io.hpp"
#include "store/sha256.hpp"

namespace kelvoran {

using namespace store_detail;

bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status check_content_hash(std::string_view text) {
  if (!is_content_hash(text)) return fail(invalid(fmt::format("not a valid sha-256 content hash: {}", text)));
  return {};
}

Result<FileDigest> hash_file(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(path, errno));
  FdCloser file(fd);
  return hash_descriptor(fd, path);
}

Result<FileDigest> hash_descriptor(int fd, const std::string& path, uint64_t read_limit, const CancelWatch& cancel) {
  constexpr uint64_t kLookEvery = uint64_t{1} << 20;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  FileDigest digest;
  std::vector<char> buffer(kReadChunk);
  // Zero makes the watch be asked before the first read; later looks come a MiB after the last,
  // measured in bytes really read, since a read may return less than asked.
  uint64_t next_look = 0;
  while (digest.size < read_limit) {
    if (digest.size >= next_look) {
      if (cancel.raised()) return fail(stopped_by_cancel());
      next_look = digest.size + kLookEvery;
    }
    // The second bound keeps the total within the limit: with 70000, a full first read takes 65536
    // bytes and the next asks for at most 4464.
    const ssize_t n = ::read(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), read_limit - digest.size)));
    if (n < 0) return fail(io_error_at(path, errno));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<size_t>(n));
    digest.size += static_cast<uint64_t>(n);
  }
  digest.content_hash = sha.hex();
  return digest;
}

ContentHash sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

Result<ContentHash> sha256_hex(std::string_view bytes, const CancelWatch& cancel) {
  constexpr size_t kPiece = size_t{1} << 20;
  Sha256 sha;
  // Empty input skips the loop, so the watch is not asked and the hash of no bytes is returned.
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    if (cancel.raised()) return fail(stopped_by_cancel());
    const size_t n = std::min(kPiece, bytes.size() - at);
    sha.update(bytes.data() + at, n);
  }
  return sha.hex();
}

}  // namespace kelvoran
