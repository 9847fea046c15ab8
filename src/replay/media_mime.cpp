/*
 * Picks a Content-Type by comparing a lower-cased copy of the extension with a short run of image
 * names.
 */
#include "replay/media_mime.hpp"

namespace kelvoran {

std::string_view mime_for_extension(const std::optional<std::string>& extension) {
  if (!extension) return "application/octet-stream";
  // The extension is compared whole, so "JPG" gives image/jpeg, but ".jpg", with its dot, gets the
  // default type.
  std::string lower = *extension;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "bmp") return "image/bmp";
  if (lower == "webp") return "image/webp";
  if (lower == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace kelvoran
