#pragma once
// The MIME type recorded with a version, guessed from its file's extension.
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

// The first type the extension table lists for the path's extension (compared without regard
// to case); none without an extension, for one that is not UTF-8, or for one the table lacks.
std::optional<std::string> mime_type_for_path(std::string_view path);

}  // namespace kelvoran
