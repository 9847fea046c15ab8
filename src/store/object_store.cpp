/*
 * Stores files as content-addressed objects, named by the SHA-256 of their bytes, and reads,
 * measures and lists them. A new object is copied into a temporary file in the staging folder and
 * hashed during that one pass, then admitted by renaming it to the path its hash gives.
 * StagedObject owns the temporary file between the two steps and deletes it unless admission takes
 * it over. An object already present is reused, not written again. Callers that need a database
 * row to name the object repeat the presence check under the database lock, because a collection
 * may remove objects in between.
 */
#include "store/object_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/archive_paths.hpp"
#include "core/file_sync.hpp"
#include "core/outside_file.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::store::object_store";
constexpr size_t kReadChunk = 65536;
// Smaller than a read chunk, so a full 64 KiB read bypasses the buffer and only short reads are
// gathered.
constexpr size_t kWriteBuffer = 8192;
// The folder walks skip this name at every depth, so files still being staged under it are not
// counted as objects.
constexpr const char* kStagingName = ".tmp";
constexpr int kConfirmAttempts = 3;
// Staging starts the write-back of every this many bytes as soon as they are written, so the
// disk works while later chunks are hashed and the closing fsync has little left to do.
constexpr uint64_t kWritebackStride = 8ull << 20;
// Sources at least this large are hashed on a helper thread while they are copied.
constexpr off_t kBackgroundHashBytes = 8 << 20;

// Shared by all threads of the process. Together with the process id it gives each staging file
// its own name.
std::atomic<uint64_t> g_staging_counter{0};

// Fetched once: an implicit fetch on every init takes the library's global locks, which
// serialises threads that hash many small files at once.
const EVP_MD* sha256_method() {
  // The static is initialised once even when several threads arrive together, and the fetched
  // method is kept for the life of the process. If the fetch gives nothing, the built-in method is
  // used instead.
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method ? method : EVP_sha256();
}

// One running SHA-256 digest. hex() finalises the context, so it is called once, after the last
// update; nothing here starts the context again.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, sha256_method(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  ContentHash hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    ContentHash out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      // High half of the byte first, then the low half: 0x3f becomes "3f". The 32 digest bytes
      // give 64 lowercase digits, the only form is_content_hash accepts.
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { close(); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  // Setting the descriptor to -1 makes a second close do nothing. stage_with relies on this when
  // it closes early and the destructor runs later; without it the destructor could close a number
  // already reused by another thread.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Starts again when a signal interrupts the call. On failure errno is still that of open, and
// callers read it right away. The mode matters only to calls that create a file.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// May return fewer bytes than asked for; 0 means the end of the source. Callers loop until they
// see it or reach their limit.
ssize_t read_retrying(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A write may take only part of the data, so the rest is offered again: if 40000 of 65536 bytes
// are taken, the next round writes the remaining 25536. On false, errno tells why and part of the
// data may already be in the file.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A write buffer of fixed capacity over a descriptor; chunks at least as large as the buffer go
// straight to the descriptor once the buffer is drained.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  bool write(const char* data, size_t size) {
    // Flushing first keeps the bytes in order. With 5000 bytes held, 4000 more would make 9000,
    // over 8192, so the 5000 go out and the 4000 are then buffered. A chunk of 8192 or more with
    // anything held exceeds the capacity too, so the direct write below never overtakes buffered
    // bytes.
    if (buffer_.size() + size > kWriteBuffer && !flush()) return false;
    if (size >= kWriteBuffer) return write_all(fd_, data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }
  // There is no flush on destruction, so the owner must call this after the last write and check
  // the result, or the tail of the file is lost.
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
  // The digest takes the bytes before this returns, so the single slot can be refilled at once.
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
  // Bounds memory at 4 MiB per copy and sets how far the reader may run ahead of the hashing.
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
  // Hands over the slot last returned by next_slot(). The length is stored and the counter raised
  // under the mutex, so the helper sees both the length and the filled bytes once it sees the new
  // count.
  void submit(size_t length) {
    {
      std::lock_guard lock(mutex_);
      lengths_[submitted_ % kSlots] = length;
      ++submitted_;
    }
    changed_.notify_all();
  }
  // Joins the helper before touching the digest, so every submitted slot has been hashed and no
  // other thread uses the context.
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
      // Hashing runs without the mutex so the caller can submit and fill other slots meanwhile.
      // hashed_ is raised only afterwards, which keeps this slot from being handed out while it is
      // still being read.
      lock.unlock();
      sha_.update(slots_[slot].data(), length);
      lock.lock();
      ++hashed_;
      changed_.notify_all();
    }
  }
  // Work already submitted is still hashed before the helper leaves, so this can wait for up to
  // four slots, also when the copy failed. finish() and the destructor both come here; joinable()
  // makes the second call harmless.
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
  // Both counters only grow, and hashed_ <= submitted_ <= hashed_ + kSlots holds throughout. The
  // remainder by kSlots picks the slot, so slots are hashed in the order they were filled.
  uint64_t submitted_ = 0;
  uint64_t hashed_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Sha256 sha_;
  std::thread thread_;  // last: starts once everything above is built
};

// With failure set, the hash is empty and size tells only how far the copy got.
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
    // Short reads continue in the same slot, and this keeps a read inside it. A 64 KiB slot
    // holding 1000 bytes has room for 64536 more; a 1 MiB slot takes sixteen full reads.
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
      // With the background hasher this waits when all four slots are pending, which holds the
      // copy back to the speed of the hashing.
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
  // The last slot is usually only partly filled. Without this its bytes would be in the file but
  // not in the hash. An empty source submits nothing and gets the hash of no bytes.
  if (filled > 0) hasher.submit(filled);
  if (!writer.flush()) {
    outcome.failure = io_error_at(target_path, errno);
    return outcome;
  }
  outcome.hash = hasher.finish();
  return outcome;
}

void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// The last component of a path the way a path library names it: trailing slashes and "."
// components do not count; none for the root, an empty path or a final "..".
std::optional<std::string_view> file_name_of(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      path = path.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
}

// Some file systems do not report entry types, so an unknown type is looked up. Symbolic links are
// not followed, so a link to a folder is not a folder here.
bool is_directory_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Adds to the running totals and recurses. Entries that cannot be read are logged and skipped, so
// the result may be partial but the walk goes on. Links and special files are neither counted nor
// followed.
void measure_folder(const std::string& folder, StoreMeasure& measure) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log_warn(kTarget, "skipping unreadable object store entry", {{"error", io_error_at(folder, errno).display()}});
    return;
  }
  // Subfolders are visited only after this folder is closed, so one directory is open at a time
  // however deep the tree is.
  std::vector<std::string> subfolders;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        log_warn(kTarget, "skipping unreadable object store entry", {{"error", io_error_at(folder, errno).display()}});
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kStagingName) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Saved at once, since building the message below may change errno.
      const int error = errno;
      if (entry->d_type == DT_REG) {
        measure.count += 1;  // a file whose size cannot be read still counts
      } else {
        log_warn(kTarget, "skipping unreadable object store entry",
                 {{"error", io_error_at(folder + "/" + entry->d_name, error).display()}});
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(folder + "/" + entry->d_name);
    } else if (S_ISREG(st.st_mode)) {
      measure.count += 1;
      measure.bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  ::closedir(dir);
  for (const std::string& sub : subfolders) measure_folder(sub, measure);
}

// A folder of walk_object_store that could not be read: the two walks it stands for each logged
// a root or shard folder they could not read.
void log_unreadable_folder(const std::string& error, int depth) {
  log_warn(kTarget, "skipping unreadable object store entry", {{"error", error}});
  if (depth <= 1) log_warn(kTarget, "skipping unreadable object during audit", {{"error", error}});
}

// One folder of walk_object_store. depth 0 is the root, 1 a shard folder (whose files are the
// listed objects), deeper folders are only measured.
void walk_store_folder(const std::string& folder, int depth, std::string_view shard, StoreWalk& walk) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log_unreadable_folder(io_error_at(folder, errno).display(), depth);
    return;
  }
  std::vector<std::string> subfolders;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        log_unreadable_folder(io_error_at(folder, errno).display(), depth);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kStagingName) continue;
    // Only a file directly in a shard folder can be listed, and its name must complete the hash: a
    // shard of 2 characters needs a name of 62. Checking the lengths first avoids building a
    // string for other names.
    const bool listed_name = depth == 1 && shard.size() + name.size() == 64;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (entry->d_type == DT_REG) {
        walk.measure.count += 1;  // a file whose size cannot be read still counts, with 0 bytes
        if (listed_name) {
          std::string hash = std::string(shard) + entry->d_name;
          if (is_content_hash(hash)) walk.objects.push_back({std::move(hash), 0});
        }
      } else {
        log_warn(kTarget, "skipping unreadable object store entry",
                 {{"error", io_error_at(folder + "/" + entry->d_name, error).display()}});
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(entry->d_name);
    } else if (S_ISREG(st.st_mode)) {
      walk.measure.count += 1;
      walk.measure.bytes += static_cast<uint64_t>(st.st_size);
      if (listed_name) {
        std::string hash = std::string(shard) + entry->d_name;
        if (is_content_hash(hash)) walk.objects.push_back({std::move(hash), static_cast<uint64_t>(st.st_size)});
      }
    }
  }
  ::closedir(dir);
  // The folder's own name is passed on as the shard, the leading part of the hashes below it. The
  // view stays valid because subfolders outlives the recursive call.
  for (const std::string& sub : subfolders) walk_store_folder(folder + "/" + sub, depth + 1, sub, walk);
}

}  // namespace

// Gives in a single pass the totals of measure_object_store and the entries of
// list_stored_objects, so each file is looked up once instead of twice.
StoreWalk walk_object_store(const std::string& root) {
  StoreWalk walk;
  walk_store_folder(root, 0, {}, walk);
  return walk;
}

// Exactly 64 digits, lowercase only. Accepting uppercase would give one content two names and so
// two paths.
bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status check_content_hash(std::string_view text) {
  if (!is_content_hash(text)) return fail(invalid(fmt::format("not a valid sha-256 content hash: {}", text)));
  return {};
}

// The descriptor is opened and closed here; hash_descriptor only reads from it.
Result<FileDigest> hash_file(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(path, errno));
  FdCloser file(fd);
  return hash_descriptor(fd, path);
}

// Reads from the descriptor's current position and leaves it open. The size is the number of bytes
// read, not what the file system reports. When read_limit ends the loop, the hash covers only that
// many bytes.
Result<FileDigest> hash_descriptor(int fd, const std::string& path, uint64_t read_limit, const CancelWatch& cancel) {
  constexpr uint64_t kLookEvery = uint64_t{1} << 20;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  FileDigest digest;
  std::vector<char> buffer(kReadChunk);
  uint64_t next_look = 0;
  while (digest.size < read_limit) {
    // next_look starts at 0, so cancellation is looked at before the first read, then again once
    // another 1 MiB has been read, about every sixteen full chunks.
    if (digest.size >= next_look) {
      if (cancel.raised()) return fail(stopped_by_cancel());
      next_look = digest.size + kLookEvery;
    }
    const ssize_t n = ::read(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), read_limit - digest.size)));
    if (n < 0) return fail(io_error_at(path, errno));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<size_t>(n));
    digest.size += static_cast<uint64_t>(n);
  }
  digest.content_hash = sha.hex();
  return digest;
}

ContentHash sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

Result<ContentHash> sha256_hex(std::string_view bytes, const CancelWatch& cancel) {
  constexpr size_t kPiece = size_t{1} << 20;
  Sha256 sha;
  // Cancellation is looked at before each 1 MiB piece: 2.5 MiB gives three looks. Empty input
  // skips the loop and returns the hash of no bytes without looking.
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    if (cancel.raised()) return fail(stopped_by_cancel());
    const size_t n = std::min(kPiece, bytes.size() - at);
    sha.update(bytes.data() + at, n);
  }
  return sha.hex();
}

Result<std::string> object_path(const std::string& root, std::string_view hash) {
  // The check comes first because the text becomes part of a path: with only hex digits it can
  // hold no slash or dot, and both substrings exist. Under root "/s" a hash starting "ab12" gives
  // "/s/ab/12" and so on.
  KV_TRY(check_content_hash(hash));
  return fmt::format("{}/{}/{}", root, hash.substr(0, 2), hash.substr(2));
}

Result<std::string> read_object(const std::string& root, std::string_view hash) {
  KV_ASSIGN(path, object_path(root, hash));
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail(object_missing(std::string(hash)));
    return fail(io_error_at(path, errno));
  }
  FdCloser file(fd);
  std::string content;
  struct stat st;
  // The size only saves reallocations. The loop reads to the end of the file whatever fstat said.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t n = read_retrying(fd, buffer.data(), buffer.size());
    if (n < 0) return fail(io_error_at(path, errno));
    if (n == 0) break;
    content.append(buffer.data(), static_cast<size_t>(n));
  }
  return content;
}

Result<OpenedObject> open_object(const std::string& root, std::string_view hash) {
  KV_ASSIGN(path, object_path(root, hash));
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return fail(object_missing(std::string(hash)));
    return fail(io_error_at(path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(io_error_at(path, errno));
  // Opening a folder for reading succeeds, so the type is checked on the open descriptor, which
  // also rules out a change between check and open.
  if (!S_ISREG(st.st_mode)) return fail(io_error_at(path, EISDIR));
  return OpenedObject{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

RegularFileStat stat_regular_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<uint64_t>(st.st_size)};
}

bool object_file_present(const std::string& root, std::string_view hash) {
  auto path = object_path(root, hash);
  return path && stat_regular_file(*path).is_regular;
}

StagedObject::StagedObject(StagedObject&& other) noexcept
    : temp_path_(std::move(other.temp_path_)), content_hash_(std::move(other.content_hash_)), size_(other.size_) {
  // A moved-from string may keep its text. Clearing it leaves one owner, or the destructor of the
  // source object would delete the file now owned here.
  other.temp_path_.clear();
}

StagedObject& StagedObject::operator=(StagedObject&& other) noexcept {
  if (this != &other) {
    // The file held so far loses its owner with this assignment, so it is deleted first.
    discard();
    temp_path_ = std::move(other.temp_path_);
    content_hash_ = std::move(other.content_hash_);
    size_ = other.size_;
    other.temp_path_.clear();
  }
  return *this;
}

StagedObject::~StagedObject() { discard(); }

// Ends the ownership: the caller must now rename or remove the file. Hash and size stay readable,
// which admit_with uses for its result.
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
  // Takes over source_fd, so it is closed on every path, also when the staging file cannot be
  // created.
  FdCloser source(source_fd);
  const uint64_t counter = g_staging_counter.fetch_add(1);
  const std::string temp_path = fmt::format("{}/{}.{}.part", staging, ::getpid(), counter);
  // A file left under the same name by an earlier process with this id is emptied and reused.
  const int fd = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_at(temp_path, errno));
  FdCloser out(fd);
  // Owns the temporary file from here on: every early return deletes it.
  StagedObject staged(temp_path, {}, 0);

  struct stat st;
  // The helper costs a thread and 4 MiB of slots, which pays off only for large regular files. A
  // source whose size cannot be read is hashed inline.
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
  // Synced before admission renames the file, so the object's name does not reach the disk ahead
  // of its content. Without sync, that duty passes to the caller.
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

namespace {

// Admission; with `deferred`, the folders that must be synced before a row names the object are
// added there instead of being synced now.
Result<ObjectAdmission> admit_with(StagedObject staged, const std::string& root, std::string_view offered_hash,
                                   std::set<std::string>* deferred) {
  // The offered hash is only a claim; the one computed during the copy decides. On a mismatch the
  // staged file is deleted as `staged` goes out of scope.
  if (staged.content_hash() != offered_hash) {
    return fail(conflict(fmt::format(
        "the bytes read hash to {}\u2026 and were offered as {}\u2026, so they were not admitted under an identity "
        "they do not have",
        truncate_chars(staged.content_hash(), 12), truncate_chars(offered_hash, 12))));
  }
  KV_ASSIGN(path, object_path(root, staged.content_hash()));
  // The same content is already stored, so the staged copy is dropped and the first field tells
  // the caller that nothing new was added.
  if (const RegularFileStat existing = stat_regular_file(path); existing.is_regular) {
    return ObjectAdmission{true, existing.size};
  }

  const std::string shard = parent_folder_of(path);
  bool shard_created = false;
  std::string temp_path;
  // A collection removes shard folders it emptied; one can go between the mkdir and the rename,
  // so a rename that finds no folder while the staged file is still there makes it again.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(shard.c_str(), 0777) == 0) {
      shard_created = true;
    } else if (errno == ENOENT) {
      // The store root itself is missing; make it and its ancestors.
      if (auto made = create_folder_all(shard); !made) {
        if (temp_path.empty()) staged.release();  // left in staging; start-up clears it
        return fail(made.error());
      }
      shard_created = true;
    } else if (errno != EEXIST) {
      const int error = errno;
      if (temp_path.empty()) staged.release();
      return fail(io_error_at(shard, error));
    }

    // From here the file has no owner object, so each failing path below must remove it by hand.
    // Later rounds find temp_path set and keep using it.
    if (temp_path.empty()) temp_path = staged.release();
    if (::rename(temp_path.c_str(), path.c_str()) == 0) break;
    const int error = errno;
    // ENOENT can mean that the shard folder or the staged file is gone; only the first is worth
    // another round. Attempts 0 to 3 may repeat, which allows five renames at most.
    if (error == ENOENT && attempt < 4 && ::access(temp_path.c_str(), F_OK) == 0) continue;
    remove_quietly(temp_path);
    // Another writer may have stored the same content meanwhile, and then the failed rename does
    // not matter.
    if (const RegularFileStat existing = stat_regular_file(path); existing.is_regular) {
      return ObjectAdmission{true, existing.size};
    }
    return fail(io_error_at(path, error));
  }
  // The database will soon name this object; make its name durable too. A shard folder gone
  // already was emptied by a collection that took the object: the holder's writer confirms the
  // object under the database lock and stores it again.
  if (deferred) {
    deferred->insert(shard);
    // The shard's own name is an entry of the root, so a newly made shard needs the root synced as
    // well. The set keeps each folder once however many objects share it.
    if (shard_created) deferred->insert(root);
  } else {
    if (auto synced = sync_folder(shard); !synced && ::access(shard.c_str(), F_OK) == 0) return fail(synced.error());
    if (shard_created) KV_TRY(sync_folder(root));
  }
  return ObjectAdmission{false, staged.size()};
}

}  // namespace

Result<ObjectAdmission> admit_staged_object(StagedObject staged, const std::string& root,
                                            std::string_view offered_hash) {
  return admit_with(std::move(staged), root, offered_hash, nullptr);
}

// For admitting many objects: the caller collects the folders and must sync them before any row
// names the objects.
Result<ObjectAdmission> admit_staged_object_deferring_folders(StagedObject staged, const std::string& root,
                                                              std::string_view offered_hash,
                                                              std::set<std::string>& folders_to_sync) {
  return admit_with(std::move(staged), root, offered_hash, &folders_to_sync);
}

Result<ObjectAdmission> store_file_object(const ObjectStore& store, const SourceFile& source,
                                          std::string_view expected_hash) {
  KV_ASSIGN(path, object_path(store.root(), expected_hash));
  // Checked before the source is opened, so an object already stored succeeds even when its source
  // file is gone.
  if (const RegularFileStat existing = stat_regular_file(path); existing.is_regular) {
    return ObjectAdmission{true, existing.size};
  }
  auto opened = open_outside_file(source.path, source.link);
  if (!opened) {
    // A FIFO, a device or a folder in the file's place holds no bytes of that content.
    if (opened.error().kind != ErrorKind::Invalid) return fail(std::move(opened.error()));
    return fail(conflict(fmt::format("{} is no longer a regular file, so it does not hold the bytes expected of it",
                                     utf8_lossy(source.path))));
  }
  // One byte beyond the expected size is enough to tell that the file has changed; the hash of
  // what was read then differs and admission refuses it.
  KV_ASSIGN(staged,
            stage_object(store.staging(), opened->fd.release(), source.path, read_limit_for(source.expected_size)));
  return admit_staged_object(std::move(staged), store.root(), expected_hash);
}

// For a file whose hash is not known beforehand. The computed hash is offered back to admission,
// so the size is the only check on a changed source; a shorter file is accepted and reported with
// its real size.
Result<StoredFile> store_new_file(const ObjectStore& store, const SourceFile& source) {
  KV_ASSIGN(opened, open_outside_file(source.path, source.link));
  KV_ASSIGN(staged,
            stage_object(store.staging(), opened.fd.release(), source.path, read_limit_for(source.expected_size)));
  if (staged.size() > source.expected_size) {
    return fail(conflict(fmt::format("{} holds more than the {} bytes it was expected to hold",
                                     utf8_lossy(source.path), source.expected_size)));
  }
  // Copied out before the next statement moves `staged` away.
  StoredFile stored{{staged.content_hash(), staged.size()}, {}};
  KV_ASSIGN(admission, admit_staged_object(std::move(staged), store.root(), stored.digest.content_hash));
  stored.admission = admission;
  return stored;
}

Result<ObjectAdmission> store_or_confirm_under_lock(const Database& database, const ObjectStore& store,
                                                    const SourceFile& source, std::string_view expected_hash,
                                                    const HolderWriter& write_holder) {
  KV_ASSIGN(path, object_path(store.root(), expected_hash));
  // The copying is done before the lock is taken, so a large file does not hold up other users of
  // the database. If the object vanished in between, `continue` releases the lock and the next
  // round stores it again, up to three times.
  for (int attempt = 0; attempt < kConfirmAttempts; ++attempt) {
    KV_ASSIGN(admission, store_file_object(store, source, expected_hash));
    const DatabaseLock lock = lock_database(database);
    // Garbage collection deletes only under this lock, so what is present now stays present
    // until the holder's rows are written.
    if (!stat_regular_file(path).is_regular) continue;
    KV_TRY(write_holder(lock, admission));
    return admission;
  }
  return fail(io_error_at_text(path, "the object was removed each time it was stored"));
}

StoreMeasure measure_object_store(const std::string& root) {
  StoreMeasure measure;
  measure_folder(root, measure);
  return measure;
}

std::vector<StoredObjectEntry> list_stored_objects(const std::string& root) {
  std::vector<StoredObjectEntry> objects;
  DIR* top = ::opendir(root.c_str());
  if (!top) {
    log_warn(kTarget, "skipping unreadable object during audit", {{"error", io_error_at(root, errno).display()}});
    return objects;
  }
  for (;;) {
    errno = 0;
    const dirent* shard = ::readdir(top);
    if (!shard) {
      if (errno != 0) {
        log_warn(kTarget, "skipping unreadable object during audit", {{"error", io_error_at(root, errno).display()}});
      }
      break;
    }
    const std::string shard_name = shard->d_name;
    // The staging folder needs no test by name: its dot can never be part of a content hash, so
    // none of its files pass the check below.
    if (shard_name == "." || shard_name == ".." || !is_directory_entry(::dirfd(top), shard)) continue;
    const std::string shard_path = root + "/" + shard_name;
    DIR* dir = ::opendir(shard_path.c_str());
    if (!dir) {
      log_warn(kTarget, "skipping unreadable object during audit",
               {{"error", io_error_at(shard_path, errno).display()}});
      continue;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) {
          log_warn(kTarget, "skipping unreadable object during audit",
                   {{"error", io_error_at(shard_path, errno).display()}});
        }
        break;
      }
      const std::string hash = shard_name + entry->d_name;
      if (!is_content_hash(hash)) continue;
      struct stat st;
      const bool stat_ok = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      // When the size cannot be read, the type from the directory entry decides, and the object is
      // listed with size 0 instead of being left out.
      const bool regular = stat_ok ? S_ISREG(st.st_mode) : entry->d_type == DT_REG;
      if (!regular) continue;
      objects.push_back({hash, stat_ok ? static_cast<uint64_t>(st.st_size) : 0});
    }
    ::closedir(dir);
  }
  ::closedir(top);
  return objects;
}

uint64_t database_bytes_on_disk(const std::string& database_path) {
  uint64_t total = 0;
  // A file that is absent or cannot be read adds nothing, so a missing database gives 0.
  for (const std::string& path : {database_path, database_path + "-wal", database_path + "-shm"}) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

// Replaces the last component: "a/b" with "c" gives "a/c", and a bare "b" gives "c". A path with
// no file name keeps all of itself, so "/" gives "/c" and ".." gives "../c".
std::string with_file_name(const std::string& path, std::string_view name) {
  std::string_view base = path;
  if (file_name_of(path)) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const size_t slash = base.rfind('/');
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1);
  }
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Result<std::string> sibling_temp_path(const std::string& target) {
  const auto name = file_name_of(target);
  if (!name || !is_valid_utf8(*name)) return fail(invalid(fmt::format("{} is not a file name", utf8_lossy(target))));
  // Process 4711 writing "/d/a.db" gets "/d/.a.db.4711.kelvoran.tmp". parse_sibling_temp_name
  // reads this form back, so the two must change together.
  return with_file_name(target, fmt::format(".{}.{}.kelvoran.tmp", *name, ::getpid()));
}

std::optional<SiblingTempName> parse_sibling_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".kelvoran.tmp";
  if (!name.starts_with('.')) return std::nullopt;
  std::string_view rest = name.substr(1);
  if (!rest.ends_with(kSuffix)) return std::nullopt;
  rest.remove_suffix(kSuffix.size());
  // The last dot separates the process id, because the file name may hold dots itself:
  // ".a.db.4711.kelvoran.tmp" gives "a.db" and 4711.
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = rest.substr(0, dot);
  const std::string_view pid_text = rest.substr(dot + 1);
  if (prefix.empty() || pid_text.empty()) return std::nullopt;
  for (char c : pid_text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The writer prints ids without leading zeros, so "007" cannot be one of its names; a lone "0"
  // passes. Numbers too large for 32 bits are refused by from_chars below.
  if (pid_text.size() > 1 && pid_text.front() == '0') return std::nullopt;
  uint32_t pid = 0;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size()) return std::nullopt;
  return SiblingTempName{std::string(prefix), pid};
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // between characters. "éab" cut to 2 keeps three bytes, "éa".
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char) {
      if (seen == n) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

// A path without a file name, such as "/" or "..", is shown whole. Bytes that are not UTF-8 are
// replaced, so the result is for display and not for opening the file.
std::string display_name_of_path(const std::string& path) {
  const auto name = file_name_of(path);
  return utf8_lossy(name ? *name : std::string_view(path));
}

}  // namespace kelvoran
