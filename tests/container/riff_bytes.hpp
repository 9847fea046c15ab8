#pragma once
// Hand-made RIFF chunks (WebP): a four-character id, a little-endian size, the data and a pad
// byte when the size is odd.
#include <cstdint>
#include <string>

namespace kelvoran::testing {

inline std::string le32_bytes(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

inline std::string riff_chunk(const std::string& id, const std::string& data) {
  return id + le32_bytes(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

}  // namespace kelvoran::testing
