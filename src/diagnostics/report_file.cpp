#include "diagnostics/report_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/archive_paths.hpp"
#include "core/file_sync.hpp"
#include "core/utf8.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

Status write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_at(utf8_lossy(path), errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes, syncs and closes the new file; the descriptor is closed whatever happens.
Status fill_and_close(int fd, std::string_view text, const std::string& path) {
  Status status = write_all(fd, text, path);
  if (status) status = sync_descriptor(fd, utf8_lossy(path));
  if (::close(fd) != 0 && status && errno != EINTR) status = fail(io_error_at(utf8_lossy(path), errno));
  return status;
}

Status stage_and_rename(const std::string& temp, const std::string& destination, std::string_view text) {
  // The temporary name is this process's own; a link planted under it is refused, not followed.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_at(utf8_lossy(temp), errno));
  KV_TRY(fill_and_close(fd, text, temp));
  if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(io_error_at(utf8_lossy(destination), errno));
  return {};
}

}  // namespace

Result<uint64_t> write_report_file(const std::string& destination, std::string_view text) {
  // A path ending in a separator names a folder, never a file to write.
  if (destination.empty() || destination.back() == '/') return fail(invalid(utf8_lossy(destination) + " is not a file name"));
  const auto slash = destination.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = destination.substr(0, slash);
    auto created = create_folder_all(folder);
    if (!created) {
      EngineError error = std::move(created.error());
      if (error.kind == ErrorKind::IoAt) error.path = utf8_lossy(folder);
      return fail(std::move(error));
    }
  }
  KV_ASSIGN(temp, sibling_temp_path(destination));
  if (auto placed = stage_and_rename(temp, destination, text); !placed) {
    ::unlink(temp.c_str());
    return fail(std::move(placed.error()));
  }
  // The report is in place; a folder that cannot be synced costs only durability after a crash.
  (void)sync_folder(parent_folder_of(destination));
  return static_cast<uint64_t>(text.size());
}

}  // namespace kelvoran
