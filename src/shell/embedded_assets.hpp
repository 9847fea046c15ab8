#pragma once
// The built front end carried in the program, brotli-compressed, keyed by URL path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvoran::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/..."
  const unsigned char* compressed;
  size_t compressed_size;
  size_t size;  // after decompression
};

// Generated at build time from the front-end build.
std::span<const EmbeddedAsset> embedded_assets();

// The window's icons ("/32x32.png", "/128x128.png", "/128x128@2x.png"), generated from icons/.
std::span<const EmbeddedAsset> bundle_icons();

const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The original bytes; nullopt when the stored bytes do not decompress to the recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace kelvoran::shell
