/*
 * Sorts an extension into a display kind by lower-casing it and looking it up in two fixed lists,
 * with svg tested on its own. Whatever is found nowhere is OPAQUE.
 */
#include "replay/media_kind.hpp"

#include <algorithm>
#include <array>

namespace kelvoran {
namespace {

constexpr std::array<std::string_view, 6> kRaster = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};
// The stated size has to follow the list: a size too small does not compile, and one too large is
// caught by the assertion below.
constexpr std::array<std::string_view, 35> kText = {
    "txt", "md",  "markdown", "json", "csv", "tsv", "xml",  "yml", "yaml", "toml", "ini",   "cfg",
    "log", "html", "htm",     "css",  "js",  "jsx", "ts",   "tsx", "rs",   "py",   "go",    "rb",
    "sh",  "c",   "h",        "cpp",  "hpp", "java", "kt",  "swift", "sql", "srt",  "vtt"};

// An array given fewer names than its size is filled up with empty views, and an empty extension
// would then match the list.
template <size_t N>
constexpr bool all_named(const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (n.empty()) return false;
  return true;
}
static_assert(all_named(kRaster) && all_named(kText), "every listed extension is spelled out");

template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string_view media_kind_text(MediaKind kind) {
  switch (kind) {
    case MediaKind::RASTER: return "RASTER";
    case MediaKind::VECTOR: return "VECTOR";
    case MediaKind::TEXT: return "TEXT";
    case MediaKind::OPAQUE: return "OPAQUE";
  }
  return "OPAQUE";
}

// The extension is expected without its dot: "PNG" becomes "png" and is RASTER, while ".png" is in
// no list and is OPAQUE.
MediaKind media_kind_for_extension(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "svg") return MediaKind::VECTOR;
  if (contains(kRaster, lower)) return MediaKind::RASTER;
  if (contains(kText, lower)) return MediaKind::TEXT;
  return MediaKind::OPAQUE;
}

MediaKind media_kind_for_extension(const std::optional<std::string>& extension) {
  return extension ? media_kind_for_extension(std::string_view(*extension)) : MediaKind::OPAQUE;
}

}  // namespace kelvoran
