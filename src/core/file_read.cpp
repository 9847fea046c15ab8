#include "core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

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

Result<std::string> read_file_up_to(const std::string& path, std::uint64_t limit, std::uint64_t expected_size,
                                    FinalLink link) {
  // Without blocking: a FIFO put where the file was must not hold the reader for ever.
  const int no_follow = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow));
  if (!fd.valid()) return fail(io_error_at(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_error_at(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(invalid(fmt::format("{} is not a file", utf8_lossy(path))));
  return read_descriptor_up_to(fd.get(), path, limit, expected_size);
}

}  // namespace kelvoran
