#pragma once
// How a recorded version can be shown, decided by the extension recorded with it.
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

enum class MediaKind { RASTER, VECTOR, TEXT, OPAQUE };

// "RASTER", "VECTOR", "TEXT" or "OPAQUE".
std::string_view media_kind_text(MediaKind kind);

// Compared after lower-casing the ASCII letters only; no extension is OPAQUE.
MediaKind media_kind_for_extension(const std::optional<std::string>& extension);
MediaKind media_kind_for_extension(std::string_view extension);

}  // namespace kelvoran
