/*
 * A zero byte near the start refuses content before the costlier UTF-8 check reads all of it.
 */
#include "replay/text_preview.hpp"

#include <cstring>

#include "core/utf8.hpp"

namespace kelvoran {

bool reads_as_text(std::string_view content) {
  const size_t probe = content.size() < kTextProbeBytes ? content.size() : kTextProbeBytes;
  if (probe > 0 && std::memchr(content.data(), 0, probe) != nullptr) return false;
  return is_valid_utf8(content);
}

}  // namespace kelvoran
