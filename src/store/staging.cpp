#include "store/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/file_sync.hpp"
#include "store/file_io.hpp"
#include "store/sha256.hpp"

namespace kelvoran {

using namespace store_detail;

namespace {

constexpr size_t kWriteBuffer = 8192;
// Staging starts the write-back of every this many bytes as soon as they are written, so the
// disk works while later chunks are hashed and the closing fsync has little left to do.
constexpr uint64_t kWritebackStride = 8ull << 20;
// Sources at least this large are hashed on a helper thread while they are copied.
constexpr off_t kBackgroundHashBytes = 8 << 20;

// Names the temporary files of this process apart: "{pid}.{counter}.part".
std::atomic<uint64_t> g_staging_counter{0};

// A write buffer of fixed capacity over a descriptor; chunks at least as large as the buffer go
// straight to the descriptor once the buffer is drained.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  bool write(const char* data, size_t size) {
    if (buffer_.size() + size > kWriteBuffer && !flush()) return false;
    if (size >= kWriteBuffer) return write_all(fd_, data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }
  bool flush() {
    if (buffer_.empty()) return true;
    const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  int fd_;
  std::vector<char> buffer_;
};

// Hashes on the calling thread: one slot of one read chunk.
class InlineHasher {
 public:
  static constexpr size_t kSlotBytes = kReadChunk;
  char* next_slot() { return buffer_.data(); }
  void submit(size_t length) { sha_.update(buffer_.data(), length); }
  ContentHash finish() { return sha_.hex(); }

 private:
  std::vector<char> buffer_ = std::vector<char>(kSlotBytes);
  Sha256 sha_;
};

// Hashes filled slots on a helper thread, in order, while the caller reads and writes the next
// ones, so hashing a large file overlaps with copying it.
class BackgroundHasher {
 public:
  static constexpr size_t kSlotBytes = 1 << 20;
  static constexpr uint64_t kSlots = 4;

  BackgroundHasher() : thread_([this] { run(); }) {}
  ~BackgroundHasher() { stop(); }
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // A slot the caller may fill: waits until the helper is done with its previous bytes.
  char* next_slot() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return submitted_ - hashed_ < kSlots; });
    return slots_[submitted_ % kSlots].data();
  }
  void submit(size_t length) {
    {
      std::lock_guard lock(mutex_);
      lengths_[submitted_ % kSlots] = length;
      ++submitted_;
    }
    changed_.notify_all();
  }
  ContentHash finish() {
    stop();
    return sha_.hex();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return hashed_ < submitted_ || stopping_; });
      if (hashed_ == submitted_) return;  // stopping, and everything submitted is hashed
      const size_t slot = hashed_ % kSlots;
      const size_t length = lengths_[slot];
      lock.unlock();
      sha_.update(slots_[slot].data(), length);
      lock.lock();
      ++hashed_;
      changed_.notify_all();
    }
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::vector<char>> slots_ = std::vector<std::vector<char>>(kSlots, std::vector<char>(kSlotBytes));
  size_t lengths_[kSlots] = {};
  uint64_t submitted_ = 0;
  uint64_t hashed_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Sha256 sha_;
  std::thread thread_;  // last: starts once everything above is built
};

struct CopyOutcome {
  ContentHash hash{};
  uint64_t size = 0;
  std::optional<EngineError> failure{};
};

// Reads the source in 64 KiB chunks into the hasher's slots, writes each chunk through an
// 8 KiB buffered writer, and hands every filled slot to the hasher.
// Stops after `read_limit` bytes, so a source that never ends (a device, a file growing while it
// is copied) cannot fill the staging folder.
template <class Hasher>
CopyOutcome copy_hashing(int source, const std::string& source_path, int target, const std::string& target_path,
                         Hasher& hasher, uint64_t read_limit) {
  CopyOutcome outcome;
  BufferedWriter writer(target);
  uint64_t written_back = 0;
  char* slot = hasher.next_slot();
  size_t filled = 0;
  while (outcome.size < read_limit) {
    const size_t room = std::min(kReadChunk, Hasher::kSlotBytes - filled);
    const ssize_t n = read_retrying(source, slot + filled,
                                    static_cast<size_t>(std::min<uint64_t>(room, read_limit - outcome.size)));
    if (n < 0) {
      outcome.failure = io_error_at(source_path, errno);
      return outcome;
    }
    if (n == 0) break;
    if (!writer.write(slot + filled, static_cast<size_t>(n))) {
      outcome.failure = io_error_at(target_path, errno);
      return outcome;
    }
    filled += static_cast<size_t>(n);
    outcome.size += static_cast<uint64_t>(n);
    if (filled == Hasher::kSlotBytes) {
      hasher.submit(filled);
      slot = hasher.next_slot();
      filled = 0;
    }
    if (outcome.size - written_back >= kWritebackStride) {
      // Only a hint: errors surface at the closing fsync.
      ::sync_file_range(target, static_cast<off_t>(written_back), static_cast<off_t>(outcome.size - written_back),
                        SYNC_FILE_RANGE_WRITE);
      written_back = outcome.size;
    }
  }
  if (filled > 0) hasher.submit(filled);
  if (!writer.flush()) {
    outcome.failure = io_error_at(target_path, errno);
    return outcome;
  }
  outcome.hash = hasher.finish();
  return outcome;
}

}  // namespace

StagedObject::StagedObject(StagedObject&& other) noexcept
    : temp_path_(std::move(other.temp_path_)), content_hash_(std::move(other.content_hash_)), size_(other.size_) {
  other.temp_path_.clear();
}

StagedObject& StagedObject::operator=(StagedObject&& other) noexcept {
  if (this != &other) {
    discard();
    temp_path_ = std::move(other.temp_path_);
    content_hash_ = std::move(other.content_hash_);
    size_ = other.size_;
    other.temp_path_.clear();
  }
  return *this;
}

StagedObject::~StagedObject() { discard(); }

std::string StagedObject::release() {
  std::string path = std::move(temp_path_);
  temp_path_.clear();
  return path;
}

void StagedObject::discard() {
  if (!temp_path_.empty()) remove_quietly(temp_path_);
  temp_path_.clear();
}

namespace {

Result<StagedObject> stage_with(const std::string& staging, int source_fd, const std::string& source_path,
                                uint64_t read_limit, bool sync) {
  FdCloser source(source_fd);
  const uint64_t counter = g_staging_counter.fetch_add(1);
  const std::string temp_path = fmt::format("{}/{}.{}.part", staging, ::getpid(), counter);
  const int fd = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_at(temp_path, errno));
  FdCloser out(fd);
  // Owns the temporary file from here on: every early return deletes it.
  StagedObject staged(temp_path, {}, 0);

  struct stat st;
  const bool large = ::fstat(source.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kBackgroundHashBytes;
  CopyOutcome copied;
  if (large) {
    BackgroundHasher hasher;
    copied = copy_hashing(source.get(), source_path, fd, temp_path, hasher, read_limit);
  } else {
    InlineHasher hasher;
    copied = copy_hashing(source.get(), source_path, fd, temp_path, hasher, read_limit);
  }
  if (copied.failure) return fail(std::move(*copied.failure));
  source.close();
  if (sync) KV_TRY(sync_descriptor(fd, temp_path));
  out.close();
  return StagedObject(staged.release(), std::move(copied.hash), copied.size);
}

}  // namespace

Result<StagedObject> stage_object(const std::string& staging, int source_fd, const std::string& source_path,
                                  uint64_t read_limit) {
  return stage_with(staging, source_fd, source_path, read_limit, true);
}

Result<StagedObject> stage_object_unsynced(const std::string& staging, int source_fd, const std::string& source_path,
                                           uint64_t read_limit) {
  return stage_with(staging, source_fd, source_path, read_limit, false);
}

}  // namespace kelvoran
