#pragma once
// A start-up that fails because the disk holding the archive has no room left says so: the
// libraries report it as "disk I/O error" or an i/o error on some file, which reads like damage.
#include <cstdint>
#include <optional>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

// Below this many bytes free for the process, the disk counts as full.
inline constexpr uint64_t kFullDiskBytes = 1 << 20;

// The bytes the process may still write on the file system holding `path`; none when unknown.
std::optional<uint64_t> available_bytes(const std::string& path);

// The error as it stands, or, when the disk counts as full (`available` known and below
// kFullDiskBytes, or the error is itself "out of space"), an Io error that says the disk is full
// and keeps the original text.
EngineError explain_full_disk(EngineError error, std::optional<uint64_t> available);

}  // namespace kelvoran
