#include "archaeology/container_head_read.hpp"

#include <algorithm>

#include "analysis/image/image_codec.hpp"
#include "archaeology/container/container_analysis.hpp"
#include "core/file_read.hpp"

namespace kelvoran {

Result<ContainerReport> analyse_container_head(int fd, const std::string& path, std::uint64_t byte_size) {
  const std::uint64_t head = std::min(byte_size, kContainerHeadBytes);
  const std::uint64_t first = std::min(head, kContainerPrefixBytes);
  KV_ASSIGN(bytes, read_descriptor_up_to(fd, path, first, first));
  // A prefix that is the whole head, or that ended early, is all the head there is.
  if (bytes.size() == first && first < head) {
    auto report = analyse_container_prefix(byte_span(bytes), head, byte_size);
    if (report) return std::move(*report);
    KV_ASSIGN(rest, read_descriptor_up_to(fd, path, head - first, head - first));
    bytes += rest;
  }
  return analyse_container(byte_span(bytes), byte_size);
}

}  // namespace kelvoran
