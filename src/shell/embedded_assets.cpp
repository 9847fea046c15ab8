/*
 * Finds an asset by exact path in a linear scan and unpacks it in one call into a buffer of the
 * recorded size.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

namespace kelvoran::shell {

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a result that is too
  // short is caught below.
  size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  return out;
}

}  // namespace kelvoran::shell
