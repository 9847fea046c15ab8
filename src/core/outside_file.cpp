#include "core/outside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace kelvoran {

Result<OutsideFile> open_outside_file(const std::string& path, FinalLink link) {
  const int no_follow = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error_at(path, errno));
  OutsideFile file{UniqueFd(fd), 0};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_at(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(invalid(fmt::format("{} is not a file", utf8_lossy(path))));
  // The flag was for the open only; reads of a regular file never wait anyway, and a cleared
  // flag keeps them plain for every reader that takes the descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(io_error_at(path, errno));
  file.size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

}  // namespace kelvoran
