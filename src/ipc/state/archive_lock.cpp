/*
 * Takes the archive's lock with a non-blocking flock and, once it is held, rewrites the
 * explanatory text in the lock file. The text is written only after the flock succeeds, so a
 * process that is turned away leaves the holder's text as it is. The descriptor then passes to the
 * ArchiveLock, whose destructor closes it.
 */
#include "ipc/state/archive_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace kelvoran {

ArchiveLock::~ArchiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string lock_file_text(long pid) {
  return fmt::format(
      "This archive is open in KELVORAN (process {}). This file is released automatically when that process ends. "
      "Do not delete it.\n",
      pid);
}

namespace {

// Failures here are ignored: the lock is what matters, the text only informs.
void write_lock_text(int fd) {
  int rc;
  do {
    // Emptied first, so that a shorter new text leaves no tail of a longer old one.
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return;
  const std::string text = lock_file_text(static_cast<long>(::getpid()));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Result<LockAttempt> acquire_archive_lock(const std::string& data_dir) {
  const std::string path = data_dir + "/kelvoran.lock";
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started with exec, which could otherwise hold
    // the lock after this process ends.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(io_error_at(path, errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockAttempt{LockAttempt::Outcome::HeldByAnother, nullptr};
    return fail(io_error_at(path, err));
  }
  write_lock_text(fd);
  return LockAttempt{LockAttempt::Outcome::Locked, std::make_unique<ArchiveLock>(path, fd)};
}

}  // namespace kelvoran
