#pragma once
// How an image file is built, from its bytes alone and without decoding a pixel. `bytes` is the
// file's head or the whole file, `byte_size` the whole file's size. Never fails: malformed,
// truncated or unknown input still gives a report, with notes on what could not be read.
#include <cstdint>
#include <optional>
#include <span>

#include "archaeology/container/container_report.hpp"

namespace kelvoran {

// How much of an outside file's head the import hands over.
inline constexpr std::uint64_t kContainerHeadBytes = 1048576;

ContainerFormat detect_container_format(std::span<const std::uint8_t> bytes);

ContainerReport analyse_container(std::span<const std::uint8_t> bytes, std::uint64_t byte_size);

// The analysis of a head of `head_size` bytes of which only `prefix` has been read:
// exactly the report `analyse_container` gives of the whole head, or nothing when the walk
// wanted a byte beyond the prefix (the caller then reads the rest of the head and analyses it).
// Most walks stop early (a JPEG's at its first scan), so most heads need only a prefix.
std::optional<ContainerReport> analyse_container_prefix(std::span<const std::uint8_t> prefix, std::uint64_t head_size,
                                                       std::uint64_t byte_size);

}  // namespace kelvoran
