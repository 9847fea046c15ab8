/*
 * Moves whole files in and out of a cache folder with plain POSIX calls. Reading collects a
 * regular file in chunks and turns each failure into an empty result, which a caller can treat as
 * a miss. Writing keeps a fixed order of write, sync, close and rename, and a failure at one of
 * these steps removes the temporary file and reports the error.
 */
#include "replay/cache_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "core/file_sync.hpp"

namespace kelvoran {
namespace {

// Serves the reader, where the result of close does not matter. The writer closes by hand because
// it must check that result. Do not copy one, or the descriptor is closed twice.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Two threads may render the same image at once: each writes its own temporary file, and
// whichever rename comes last leaves identical bytes.
std::string temporary_name_for(const std::string& path) {
  const std::string folder = parent_folder_of(path);
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const long thread = ::syscall(SYS_gettid);
  return fmt::format("{}/.{}.{}.{}.kelvoran.tmp", folder, name, ::getpid(), thread);
}

}  // namespace

std::optional<std::string> read_cache_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Descriptor file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

Status write_cache_file(const std::string& path, std::string_view bytes) {
  (void)create_folder_all(parent_folder_of(path));
  const std::string temporary = temporary_name_for(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_at(temporary, errno));
  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(io_error_at(temporary, error));
  };
  std::size_t done = 0;
  // A write may take fewer bytes than offered: if 60 of 100 are taken, the next round starts at
  // offset 60 with 40 left.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (auto synced = sync_descriptor(fd, temporary); !synced) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(synced.error());
  }
  // Close can still report a failed write, so it is checked before the rename. errno is saved
  // first because unlink may overwrite it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(io_error_at(temporary, error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(io_error_at(path, error));
  }
  return {};
}

}  // namespace kelvoran
