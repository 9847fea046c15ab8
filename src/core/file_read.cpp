#include "core/file_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvoran {
namespace {

constexpr std::uint64_t kChunk = 1 << 20;

// A buffer of exactly `size` bytes holding the first `held` of `bytes`. A string's own growth
// (resize, reserve) may double its capacity past what was asked, so a buffer one byte over a
// 512 MiB limit would take 1 GiB; a string constructed at its size takes that size.
std::string regrown(const std::string& bytes, std::size_t held, std::uint64_t size) {
  std::string grown(static_cast<std::size_t>(size), '\0');
  std::memcpy(grown.data(), bytes.data(), held);
  return grown;
}

}  // namespace

std::uint64_t grown_buffer_size(std::uint64_t held, std::uint64_t limit) {
  const std::uint64_t doubled = held + std::max(kChunk, held);
  // Near the limit, the limit itself: a buffer a byte short of it (a limit is often a round size
  // and one byte) would be copied whole again for that byte.
  return doubled >= limit || limit - doubled < kChunk ? limit : doubled;
}

Result<std::string> read_descriptor_up_to(int fd, const std::string& path, std::uint64_t limit,
                                          std::uint64_t expected_size, const CancelWatch& cancel) {
  // Before the buffer is made: a file taken up just after the cancel costs no allocation.
  if (cancel.raised()) return fail(stopped_by_cancel());
  // One byte beyond the expected size shows the end without a second allocation.
  std::string bytes(static_cast<std::size_t>(std::min(limit, expected_size != 0 ? expected_size + 1 : kChunk)), '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    if (cancel.raised()) return fail(stopped_by_cancel());
    if (filled == bytes.size()) bytes = regrown(bytes, filled, grown_buffer_size(filled, limit));
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - filled, kChunk));
    const ssize_t got = ::read(fd, bytes.data() + filled, piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_at(path, errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::string> read_file_up_to(const std::string& path, std::uint64_t limit, std::uint64_t expected_size,
                                    FinalLink link, const CancelWatch& cancel) {
  KV_ASSIGN(file, open_outside_file(path, link));
  return read_descriptor_up_to(file.fd.get(), path, limit, expected_size, cancel);
}

}  // namespace kelvoran
