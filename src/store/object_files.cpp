/*
 * Maps a content hash to its file under the root and reads, opens or stats that file. Everything
 * given a hash goes through object_path, so a malformed hash fails before the file system is
 * touched. The content is not hashed again here.
 */
#include "store/object_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "store/file_io.hpp"

namespace kelvoran {

using namespace store_detail;

Result<std::string> object_path(const std::string& root, std::string_view hash) {
  // Checking first keeps slashes and dots in the text out of the path and guarantees both parts
  // exist: "ab12…" becomes root/ab/12….
  KV_TRY(check_content_hash(hash));
  return fmt::format("{}/{}/{}", root, hash.substr(0, 2), hash.substr(2));
}

Result<std::string> read_object(const std::string& root, std::string_view hash) {
  KV_ASSIGN(path, object_path(root, hash));
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gets its own error, so callers can tell an absent object from one that cannot
    // be read.
    if (errno == ENOENT) return fail(object_missing(std::string(hash)));
    return fail(io_error_at(path, errno));
  }
  FdCloser file(fd);
  std::string content;
  struct stat st;
  // The size only saves reallocations; the loop below reads to the end of the file even if fstat
  // fails.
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
  // A folder can be opened read-only too, so the type is checked on the open descriptor.
  if (!S_ISREG(st.st_mode)) return fail(io_error_at(path, EISDIR));
  return OpenedObject{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

RegularFileStat stat_regular_file(const std::string& path) {
  struct stat st;
  // A failed stat and a file of another kind both give is_regular false, with no error to tell
  // them apart.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<uint64_t>(st.st_size)};
}

bool object_file_present(const std::string& root, std::string_view hash) {
  auto path = object_path(root, hash);
  return path && stat_regular_file(*path).is_regular;
}

}  // namespace kelvoran
