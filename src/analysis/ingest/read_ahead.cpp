#include "analysis/ingest/read_ahead.hpp"

#include <algorithm>

#include "analysis/ingest/recorder.hpp"
#include "core/outside_file.hpp"
#include "core/thread_name.hpp"

namespace kelvoran {

bool AheadRead::still_describes(const struct stat& st) const {
  return st.st_dev == device && st.st_ino == inode && st.st_size == size && st.st_mtim.tv_sec == modified.tv_sec &&
         st.st_mtim.tv_nsec == modified.tv_nsec;
}

std::optional<AheadRead> read_file_ahead(const Recorder& recorder, const std::string& path) {
  const uint64_t limit = recorder.settings().max_object_bytes;
  auto opened = open_outside_file(path, FinalLink::Follow);
  if (!opened || opened->size > limit) return std::nullopt;
  struct stat st {};
  if (::fstat(opened->fd.get(), &st) != 0) return std::nullopt;
  // At most one byte beyond the size it had when opened, as the recording reads it: a file that
  // grows while it is read (a download) is not copied on to the limit, and is read again later.
  const uint64_t size_at_open = opened->size;
  auto staged = stage_object_unsynced(recorder.store()->staging(), opened->fd.release(), path,
                                      read_limit_for(size_at_open));
  if (!staged || staged->size() != size_at_open) return std::nullopt;
  AheadRead read;
  read.device = st.st_dev;
  read.inode = st.st_ino;
  read.size = st.st_size;
  read.modified = st.st_mtim;
  read.digest = FileDigest{staged->content_hash(), staged->size()};
  read.staged = std::move(*staged);
  return read;
}

ReadAhead::ReadAhead(const Recorder& recorder, std::vector<std::string> paths, uint64_t window_bytes)
    : recorder_(recorder),
      paths_(std::move(paths)),
      reads_(paths_.size()),
      done_(paths_.size(), false),
      window_bytes_(window_bytes) {
  if (paths_.size() < kFromPaths) return;
  for (size_t i = 0; i < kThreads; ++i) {
    try {
      readers_.emplace_back([this] { read_in_turn(); });
    } catch (const std::system_error&) {
      break;  // the recording thread reads what no reader takes up
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& reader : readers_) reader.join();
}

void ReadAhead::read_in_turn() {
  set_current_thread_name("kelvoran-ahead");
  std::unique_lock guard(mutex_);
  for (;;) {
    changed_.wait(guard, [&] {
      return stopping_ || next_ >= paths_.size() || (next_ < taken_ + kWindow && waiting_bytes_ < window_bytes_);
    });
    if (stopping_ || next_ >= paths_.size()) return;
    const size_t index = next_++;
    guard.unlock();
    std::optional<AheadRead> read = read_file_ahead(recorder_, paths_[index]);
    guard.lock();
    if (read) waiting_bytes_ += read->digest.size;
    reads_[index] = std::move(read);
    done_[index] = true;
    changed_.notify_all();
  }
}

std::optional<AheadRead> ReadAhead::take(size_t index) {
  if (index >= paths_.size()) return std::nullopt;
  std::unique_lock guard(mutex_);
  taken_ = std::max(taken_, index + 1);
  changed_.notify_all();
  // An index no reader has taken up yet is read by the caller, not waited for, and skipped by
  // the readers.
  if (readers_.empty() || index >= next_) {
    next_ = std::max(next_, index + 1);
    return std::nullopt;
  }
  changed_.wait(guard, [&] { return done_[index]; });
  std::optional<AheadRead> read = std::move(reads_[index]);
  reads_[index].reset();
  if (read) {
    waiting_bytes_ -= read->digest.size;
    changed_.notify_all();
  }
  return read;
}

}  // namespace kelvoran
