#pragma once
// Settled files read ahead of their recording. Recording one file waits for its read (hash and
// copy into staging) and then for the database; a burst of new files spends most of its time in
// the reads. A few threads read the settled files in order, a bounded distance ahead of the
// recording thread, which takes each read and records with it in place of reading the file
// itself, provided the file is still the one that was read (same device, inode, size and
// modification time); otherwise the read is dropped and the file is read again as usual.
//
// A read ahead decides nothing: the staged copy is only used (and made durable) when recording
// keeps it, and a copy never taken is deleted with its StagedObject.
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/object_store.hpp"

namespace kelvoran {

class Recorder;

// One file read: what fstat said of it before the read, its digest and the unsynced staged copy.
struct AheadRead {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  timespec modified{};
  FileDigest digest;
  StagedObject staged{"", {}, 0};

  // True when `st` (a stat of the path now) describes the file as it was read.
  bool still_describes(const struct stat& st) const;
};

// Reads the regular file at `path` as recording would (opened as an outside file, staged no
// further than a byte past the object size limit); none when it is not a regular file, is above
// the limit or cannot be read or staged (recording then reads it itself and reports why).
std::optional<AheadRead> read_file_ahead(const Recorder& recorder, const std::string& path);

class ReadAhead {
 public:
  // Fewer paths than this are read by the recording thread alone.
  static constexpr size_t kFromPaths = 16;
  static constexpr size_t kThreads = 3;
  // How many reads may wait to be taken (their staged copies on disk) at once, and how many of
  // their bytes: a reader starts no read beyond either (so at most kThreads reads more).
  static constexpr size_t kWindow = 256;
  static constexpr uint64_t kWindowBytes = 256ull << 20;

  ReadAhead(const Recorder& recorder, std::vector<std::string> paths, uint64_t window_bytes = kWindowBytes);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the readers; reads never taken are dropped with their staged copies.
  ~ReadAhead();

  // The read of paths[index], waiting for it; each index is taken once, in increasing order.
  // None when nothing was read ahead for it.
  std::optional<AheadRead> take(size_t index);

 private:
  void read_in_turn();

  const Recorder& recorder_;
  std::vector<std::string> paths_;
  std::vector<std::optional<AheadRead>> reads_;
  std::vector<bool> done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the next index a reader takes up
  size_t taken_ = 0;  // indices below this were taken
  uint64_t window_bytes_;
  uint64_t waiting_bytes_ = 0;  // staged by reads done and not yet taken
  bool stopping_ = false;
  std::vector<std::thread> readers_;
};

}  // namespace kelvoran
