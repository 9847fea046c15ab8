/*
 * Tells a full disk apart from other errors, by the free space measured or by the error's own
 * text.
 */
#include "ipc/state/full_disk.hpp"

#include <sys/statvfs.h>

#include <cstring>

namespace kelvoran {
namespace {

bool says_out_of_space(const EngineError& error) {
  const std::string enospc = std::strerror(ENOSPC);
  return error.detail.find("database or disk is full") != std::string::npos ||
         error.detail.find(enospc) != std::string::npos;
}

}  // namespace

std::optional<uint64_t> available_bytes(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  // Widened before multiplying, so the product is taken in 64 bits: 255 blocks of 4096 bytes give
  // 1044480, just below kFullDiskBytes, while 256 give exactly the limit, which does not count as
  // full.
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

EngineError explain_full_disk(EngineError error, std::optional<uint64_t> available) {
  // When the free space is unknown, the error text alone decides.
  const bool full = (available && *available < kFullDiskBytes) || says_out_of_space(error);
  if (!full) return error;
  EngineError explained;
  explained.kind = ErrorKind::Io;
  explained.detail = "the disk that holds the archive is full. Free some space on it, then start KELVORAN again (" +
                     error.display() + ")";
  return explained;
}

}  // namespace kelvoran
