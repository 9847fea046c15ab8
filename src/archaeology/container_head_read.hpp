#pragma once
// The container analysis of an open outside file's head, reading no more of it than the walk
// looks at: a prefix, and the rest of the head only when the walk wanted a byte beyond it.
// The report is always the one `analyse_container` gives of the whole head.
#include <cstdint>
#include <string>

#include "archaeology/container/container_report.hpp"
#include "core/engine_error.hpp"

namespace kelvoran {

// How much of a head is read first: room for a camera's EXIF segment (at most 64 KiB), its XMP and
// its tables, so a photograph's segments up to its first scan are nearly always within it.
inline constexpr std::uint64_t kContainerPrefixBytes = 131072;

// `analyse_container` of the first `kContainerHeadBytes` bytes read from the descriptor's current
// position, for a file of `byte_size` bytes; `path` only names it in errors (IoAt). A file that
// ends sooner than its size said is described from the bytes it holds; one that grew, from no
// more than its first `byte_size` bytes.
Result<ContainerReport> analyse_container_head(int fd, const std::string& path, std::uint64_t byte_size);

}  // namespace kelvoran
