#include "core/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/unique_fd.hpp"

namespace kelvoran {

Result<std::string> read_descriptor_up_to(int fd, const std::string& path, std::uint64_t limit,
                                          std::uint64_t expected_size) {
  constexpr std::uint64_t kChunk = 1 << 20;
  // One byte beyond the expected size shows the end without a second allocation.
  std::uint64_t room = std::min(limit, expected_size != 0 ? expected_size + 1 : kChunk);
  std::string bytes(static_cast<std::size_t>(room), '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == bytes.size()) {
      const std::uint64_t grown = std::uint64_t{filled} + std::max<std::uint64_t>(kChunk, filled);
      bytes.resize(static_cast<std::size_t>(std::min(limit, grown)));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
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

Result<std::string> read_file_up_to(const std::string& path, std::uint64_t limit, std::uint64_t expected_size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(io_error_at(path, errno));
  return read_descriptor_up_to(fd.get(), path, limit, expected_size);
}

}  // namespace kelvoran
