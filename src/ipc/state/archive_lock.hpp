#pragma once
// The single-instance lock: an exclusive flock on "kelvoran.lock", held for the life of the process.
#include <memory>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

class ArchiveLock {
 public:
  ArchiveLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ArchiveLock(ArchiveLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }
  ArchiveLock(const ArchiveLock&) = delete;
  ~ArchiveLock();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

struct LockAttempt {
  enum class Outcome { Locked, HeldByAnother };
  Outcome outcome;
  std::unique_ptr<ArchiveLock> lock;  // set when Locked
};

// Opens (never truncating) and flocks the lock file; when locked, rewrites its one-line text.
Result<LockAttempt> acquire_archive_lock(const std::string& data_dir);

std::string lock_file_text(long pid);

}  // namespace kelvoran
