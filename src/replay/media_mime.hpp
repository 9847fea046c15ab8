#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

// The Content-Type served for a version's or artifact's recorded extension, compared after
// lower-casing ASCII letters: png, jpg/jpeg, gif, bmp, webp, svg; anything else (or none) is
// "application/octet-stream".
std::string_view mime_for_extension(const std::optional<std::string>& extension);

}  // namespace kelvoran
